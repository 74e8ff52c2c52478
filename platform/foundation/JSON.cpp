#include "platform/foundation/JSON.h"

#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Limits.h"

namespace platform {

namespace {

using Json = nlohmann::ordered_json;

// Builds Values straight from the parser's events, so big replies are not copied twice. Each
// container is gathered in a scratch vector of its depth (reused by its siblings) and made with
// exactly its size when it closes: a reply's thousands of small objects take no spare capacity.
class Builder : public nlohmann::json_sax<Json> {
 public:
  Builder() = default;
  // The list at the dotted path of map keys goes to `items` item by item.
  Builder(std::string_view listPath, const JSON::ListReader& reader) : reader_(&reader) {
    for (std::size_t start = 0;;) {
      auto dot = listPath.find('.', start);
      listPath_.emplace_back(listPath.substr(start, dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }

  Value root;

  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t i) override { return put(Value(static_cast<long long>(i))); }
  bool number_unsigned(number_unsigned_t u) override {
    if (u > static_cast<number_unsigned_t>(INT64_MAX)) return put(Value(static_cast<double>(u)));
    return put(Value(static_cast<long long>(u)));
  }
  bool number_float(number_float_t d, const string_t&) override { return put(Value(d)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t& b) override { return put(Value(Data(b.data(), b.size()))); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    message = ex.what();
    this->position = position;
    return false;
  }

  std::string message;
  std::size_t position = 0;

 private:
  static constexpr std::size_t kIndexThreshold = 32;
  struct Frame {
    bool isMap = false;
    std::string key;  // the key under which this container goes into its parent
    std::vector<Value> items;
    std::vector<ValueMap::Entry> entries;
    std::unordered_map<std::string, std::size_t> index;  // key -> position, for wide maps
    bool streamed = false;                               // a list whose items go to the reader
    std::size_t count = 0;                               // items read so far of a streamed list
  };

  bool put(Value v) {
    // A value costs far more than the byte or two it can take in the text: a document of more
    // values than any reply of ours holds is refused before it takes gigabytes.
    if (++values_ > documents_.jsonValues) {
      message = "more than " + std::to_string(documents_.jsonValues) + " values";
      return false;
    }
    // So does one item of a streamed list past the most values its reader takes in one.
    if (itemDepth_ != 0 && depth_ >= itemDepth_ && ++itemValues_ > reader_->maximumItemValues) {
      message =
          "a list item of more than " + std::to_string(reader_->maximumItemValues) + " values";
      return false;
    }
    if (depth_ == 0) {
      root = std::move(v);
    } else if (Frame& frame = stack_[depth_ - 1]; frame.isMap) {
      putInMap(frame, std::move(v));
    } else if (frame.streamed) {
      if (frame.count == reader_->maximumItems) {
        message = "a list of more than " + std::to_string(reader_->maximumItems) + " items";
        return false;
      }
      reader_->items(frame.count++, std::move(v));
      if (auto refused = reader_->refusal ? reader_->refusal() : std::nullopt) {
        message = std::move(*refused);
        return false;
      }
    } else {
      frame.items.push_back(std::move(v));
    }
    return true;
  }
  // Whether a list opening now (its key in key_) stands at the streamed path: every frame below
  // it a map, reached by the path's keys.
  bool atListPath() const {
    if (!reader_ || depth_ != listPath_.size() || key_ != listPath_.back()) return false;
    for (std::size_t i = 0; i < depth_; ++i) {
      if (!stack_[i].isMap || (i > 0 && stack_[i].key != listPath_[i - 1])) return false;
    }
    return true;
  }
  // A later duplicate key replaces the earlier value. Wide objects get a hash index so that
  // parsing stays linear.
  void putInMap(Frame& frame, Value v) {
    auto& entries = frame.entries;
    if (entries.size() < kIndexThreshold) {
      for (auto& entry : entries) {
        if (entry.first == key_) {
          entry.second = std::move(v);
          return;
        }
      }
      entries.emplace_back(std::move(key_), std::move(v));
      return;
    }
    if (frame.index.empty()) {
      for (std::size_t i = 0; i < entries.size(); ++i) frame.index.emplace(entries[i].first, i);
    }
    auto [it, inserted] = frame.index.emplace(key_, entries.size());
    if (inserted) {
      entries.emplace_back(std::move(key_), std::move(v));
    } else {
      entries[it->second].second = std::move(v);
    }
  }
  bool open(bool isMap) {
    // Deeper documents are refused: nested values are destroyed, compared and written
    // recursively, so unbounded depth would overflow the stack.
    if (depth_ >= documents_.jsonDepth) {
      message = "nesting deeper than " + std::to_string(documents_.jsonDepth) + " levels";
      return false;
    }
    const bool streamed = !isMap && atListPath();
    const bool item = depth_ > 0 && stack_[depth_ - 1].streamed;
    if (depth_ == stack_.size()) stack_.emplace_back();
    Frame& frame = stack_[depth_++];
    frame.isMap = isMap;
    frame.streamed = streamed;
    frame.count = 0;
    frame.key = std::move(key_);
    if (item) {
      itemDepth_ = depth_;
      itemValues_ = 0;
    }
    return true;
  }
  bool close() {
    Frame& frame = stack_[--depth_];
    if (depth_ + 1 == itemDepth_) itemDepth_ = 0;
    Value container;
    if (frame.isMap) {
      std::vector<ValueMap::Entry> exact(std::make_move_iterator(frame.entries.begin()),
                                         std::make_move_iterator(frame.entries.end()));
      container = Value(ValueMap::fromEntries(std::move(exact)));
      frame.entries.clear();
      frame.index.clear();
    } else {
      Value::List exact(std::make_move_iterator(frame.items.begin()),
                        std::make_move_iterator(frame.items.end()));
      container = Value(std::move(exact));
      frame.items.clear();
    }
    key_ = std::move(frame.key);
    return put(std::move(container));
  }

  // The limits in force, read once for the parse. The depth's hard maximum is its default, so
  // the recursion in Value stays bounded whatever a scope sets.
  const Limits::Documents documents_ = Limits::current().documents;
  // Frames beyond depth_ are kept for their vectors' room.
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  // The depth of the streamed list's item being read (0: none) and the values put in it so far.
  std::size_t itemDepth_ = 0;
  std::size_t itemValues_ = 0;
  std::string key_;
  const JSON::ListReader* reader_ = nullptr;
  std::vector<std::string> listPath_;
};

Json toJson(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return nullptr;
    case Value::Type::Bool:
      return *v.boolean();
    case Value::Type::Integer:
      return *v.integer();
    case Value::Type::Double:
      return *v.number();
    case Value::Type::String:
      return *v.string();
    case Value::Type::Data:
      return Base64::encode(*v.data());
    case Value::Type::Date:
      return v.date()->timeIntervalSince1970();
    case Value::Type::List: {
      Json out = Json::array();
      for (const auto& item : *v.asList()) out.push_back(toJson(item));
      return out;
    }
    case Value::Type::Map: {
      Json out = Json::object();
      for (const auto& [key, item] : *v.asMap()) out[key] = toJson(item);
      return out;
    }
  }
  return nullptr;
}

Result<Value> parseWith(Builder& builder, std::string_view text) {
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::detail::input_format_t::json, true, true);
  if (!ok) {
    std::string message = builder.message.empty() ? "The data is not valid JSON." : builder.message;
    return Error::withDescription(kJSONErrorDomain, kJSONReadCorruptError,
                                  "The data couldn\u2019t be read because it isn\u2019t in the "
                                  "correct format. (" +
                                      message + ")");
  }
  return std::move(builder.root);
}

}  // namespace

Result<Value> JSON::parse(std::string_view text) {
  Builder builder;
  return parseWith(builder, text);
}

Result<Value> JSON::parse(std::string_view text, std::string_view listPath,
                          const ListReader& reader) {
  Builder builder(listPath, reader);
  return parseWith(builder, text);
}

std::string JSON::serialize(const Value& value, bool pretty) {
  return toJson(value).dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform
