/*
 * Turns models and plain records into output lines, as tab-separated text or as JSON, depending on
 * json_. Callers enter through model(), models() or record(); line() or jsonLine() then cleans or
 * escapes the content and ends the line, and write() sends it to the stream or, while together()
 * runs, to the shared gathered_ buffer. The static functions build text and read upload states
 * without using a printer's state.
 */
#include "cli/OutputPrinter.h"

#include <ostream>

#include "app/api/ZVConnection.h"
#include "app/model/ZVGiff.h"
#include "app/model/ZVRingtonesCollection.h"
#include "app/model/ZVWallpaper.h"
#include "app/model/ZVWallpapersCategory.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/MadeRingtoneUploads.h"
#include "cli/TerminalText.h"
#include "platform/foundation/JSON.h"
#include "platform/store/JsonAdapter.h"

namespace {

// Only a missing id gives a dash: an id of 0 prints as "0", so ringtoneLine() decides for itself
// when to hide one.
std::string idText(const std::optional<std::int64_t>& id) {
  return id ? std::to_string(*id) : std::string("-");
}

// A field of a text line: text from outside holds no tabs, line breaks or other controls.
std::string orDash(const std::optional<std::string>& text) {
  return text && !text->empty() ? TerminalText::clean(*text) : std::string("-");
}

std::string seconds(const std::optional<double>& value) {
  return value ? ZVConnection::numberText(*value) + " s" : std::string("-");
}

std::string ringtoneLine(const ZVZorvikRingtone& r) {
  std::string name = orDash(r.title());
  // The artist is tested first because orDash() would put a dash in front of the title: no artist
  // gives "Title", not "- - Title".
  if (r.artist() && !r.artist()->empty()) name = orDash(r.artist()) + " - " + name;
  // Made ringtones carry their length as the cut's length. One still to upload has no id of the
  // server's yet (its 0 names nothing a command takes).
  const auto state = OutputPrinter::uploadState(r);
  std::string line = (MadeRingtoneUploads::showsID(state) ? idText(r.item_id()) : std::string("-")) +
                     "\t" + name + "\t" + seconds(r.duration() ? r.duration() : r.ringtoneLength());
  // Each flag brings its own leading space, and substr(1) drops the first: " upload-pending
  // delete-pending" loses one space. Without flags the line ends after the length, with no
  // trailing tab.
  std::string flags;
  if (auto flag = MadeRingtoneUploads::flag(state)) flags += " " + *flag;
  if (r.isRingtoneDeleted()) flags += " delete-pending";
  if (r.isUserRingtone() || r.createdByApp()) {
    if (auto path = r.pathToLocalAudio(); path && r.localFileExist())
      flags += " file=" + orDash(path);
  }
  return flags.empty() ? line : line + "\t" + flags.substr(1);
}

}  // namespace

// A ringtone that is both createdByApp() and isMadeHere() goes to stateOf() even with an id above
// 0.
MadeRingtoneUploads::State OutputPrinter::uploadState(const ZVZorvikRingtone& ringtone) {
  // A ringtone taken from the catalogue is on the server by its id: only a made one has an
  // upload state to read.
  if (!ringtone.createdByApp() || (!ringtone.isMadeHere() && ringtone.item_id().value_or(0) > 0))
    return MadeRingtoneUploads::State::kOnServer;
  return MadeRingtoneUploads::stateOf(ringtone);
}

bool OutputPrinter::uploadPending(const ZVZorvikRingtone& ringtone) {
  // The match is on the flag's exact text, so a changed wording in MadeRingtoneUploads::flag()
  // would make this answer false.
  return ringtone.item_id().value_or(0) == 0 && MadeRingtoneUploads::flag(uploadState(ringtone)) ==
                                                    std::optional<std::string>("upload-pending");
}

bool OutputPrinter::uploadRefused(const ZVZorvikRingtone& ringtone) {
  return uploadState(ringtone) == MadeRingtoneUploads::State::kRefused;
}

std::string OutputPrinter::counted(std::size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string OutputPrinter::textOf(const platform::store::ModelObject& model) {
  if (auto* r = dynamic_cast<const ZVZorvikRingtone*>(&model)) return ringtoneLine(*r);
  if (auto* c = dynamic_cast<const ZVRingtonesCollection*>(&model)) {
    // A list that is present wins over ringtonesCount(), even when empty; with neither, the count
    // is 0.
    return idText(c->collectionID()) + "\t" + orDash(c->name()) + "\t" +
           counted(c->ringtones() ? c->ringtones()->size()
                                  : static_cast<std::size_t>(c->ringtonesCount().value_or(0)),
                   "ringtone");
  }
  if (auto* c = dynamic_cast<const ZVWallpapersCategory*>(&model))
    return idText(c->itemID()) + "\t" + orDash(c->name());
  if (auto* w = dynamic_cast<const ZVWallpaper*>(&model))
    return idText(w->itemID()) + "\t" + orDash(w->originalURLString());
  if (auto* g = dynamic_cast<const ZVGiff*>(&model))
    return orDash(g->item_id()) + "\t" + orDash(g->videoPath());
  // Any other model still gets a line, holding its class name.
  return model.modelClass().name;
}

void OutputPrinter::model(const platform::store::ModelObject& model, const std::string& text) {
  if (!json_) return line(text);
  auto object = platform::store::JsonAdapter::JSONDictionaryFromModel(model);
  // A model that cannot be written as JSON still gets a line rather than disappearing.
  jsonLine(object ? object.value() : platform::Value::map({{"text", text}}));
}

void OutputPrinter::models(const platform::store::ModelList& models) {
  together([&] {
    for (auto& m : models)
      if (m) model(*m, textOf(*m));
  });
}

void OutputPrinter::together(const std::function<void()>& print) {
  // A nested call, such as models() inside together(), adds to the outer buffer; a second
  // emplace() would discard the lines already gathered.
  if (gathered_) return print();
  gathered_.emplace();
  // The lines gathered leave however the printing ends.
  struct Written {
    OutputPrinter& printer;
    ~Written() {
      // The text is moved out before reset() destroys it.
      std::string lines = std::move(*printer.gathered_);
      printer.gathered_.reset();
      printer.out_ << lines;
    }
  } written{*this};
  print();
}

void OutputPrinter::record(const platform::Value& object, const std::string& text) {
  json_ ? jsonLine(object) : line(text);
}

void OutputPrinter::line(const std::string& text) {
  // The line break is added after cleaning, which would otherwise turn it into a space.
  write(TerminalText::clean(text, true) + "\n");
}

void OutputPrinter::jsonLine(const platform::Value& object) {
  write(TerminalText::escapeJSONControls(platform::JSON::serialize(object)) + "\n");
}

void OutputPrinter::write(const std::string& line) {
  if (gathered_)
    *gathered_ += line;
  else
    out_ << line;
}
