/*
 * Builds predicate trees and gives each tree four recursive walks: text, validation, evaluation in
 * memory and SQL. validate() has to pass before evaluate() or appendSQL() runs, since these
 * dereference what it checked. Leaves convert both literals and attribute values with
 * comparable(), so a date or bool takes the same form whether it is bound to a statement or
 * compared here. The two ways of running a predicate have to agree on nulls, empty lists and empty
 * operand lists, so a change to one operator in evaluate() needs its counterpart in appendSQL().
 */
#include "platform/store/Predicate.h"

#include <cstring>

#include "platform/store/DataModel.h"
#include "platform/store/StoreError.h"

namespace platform::store {

namespace {

using Truth = Predicate::Truth;

const char* opText(Predicate::Op op) {
  switch (op) {
    case Predicate::Op::Equal:
      return "==";
    case Predicate::Op::NotEqual:
      return "!=";
    case Predicate::Op::Less:
      return "<";
    case Predicate::Op::LessOrEqual:
      return "<=";
    case Predicate::Op::Greater:
      return ">";
    case Predicate::Op::GreaterOrEqual:
      return ">=";
    case Predicate::Op::In:
      return "IN";
    case Predicate::Op::BeginsWith:
      return "BEGINSWITH";
    // True, And, Or and Not get no text here because description() writes them itself.
    default:
      return "";
  }
}

std::string valueText(const Value& value) {
  if (value.isNull()) return "nil";
  if (value.isString()) return "\"" + *value.string() + "\"";
  // Recurses for the items, so a list of the strings a and b reads {"a", "b"}.
  if (value.isList()) {
    std::string text = "{";
    for (std::size_t i = 0; i < value.asList()->size(); ++i) {
      if (i) text += ", ";
      text += valueText((*value.asList())[i]);
    }
    return text + "}";
  }
  if (value.isDate())
    return "CAST(" + Value(value.date()->timeIntervalSinceReferenceDate()).description() +
           ", \"NSDate\")";
  return value.description();
}

// Names the types that are not numeric, so a type added to AttributeType counts as numeric until
// it is listed here.
bool isNumericType(AttributeType type) {
  return type != AttributeType::String && type != AttributeType::Date &&
         type != AttributeType::Binary && type != AttributeType::Transformable;
}

// The value as the column holds it: numbers stay numbers (an integer column can be compared
// with 2.5), dates become their reference seconds.
std::optional<Value> comparable(const AttributeDescription& attribute, const Value& value) {
  // Null fits whatever the type, even Transformable. An empty optional means the value does not
  // fit, which is different from an optional holding a null Value.
  if (value.isNull()) return Value();
  if (isNumericType(attribute.type)) {
    if (!value.isNumber()) return std::nullopt;
    // true becomes 1 and false 0, so a bool literal compares with a numeric column as an integer.
    if (value.isBool()) return Value(static_cast<long long>(*value.integer()));
    return value;
  }
  switch (attribute.type) {
    case AttributeType::String:
      if (value.isString()) return value;
      return std::nullopt;
    case AttributeType::Date:
      if (value.isDate()) return Value(value.date()->timeIntervalSinceReferenceDate());
      return std::nullopt;
    case AttributeType::Binary:
      if (value.isData()) return value;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Truth fromBool(bool b) { return b ? Truth::True : Truth::False; }

// Unknown stays Unknown, so a comparison that could not be decided does not turn into a match
// under NOT.
Truth negate(Truth t) {
  if (t == Truth::Unknown) return t;
  return t == Truth::True ? Truth::False : Truth::True;
}

}  // namespace

int compareStoredValues(const Value& a, const Value& b) {
  // Values of different kinds are ordered by rank alone: null, then numbers and dates, then
  // strings, then the rest. Dates share the numbers' rank because they compare by their reference
  // seconds.
  auto rank = [](const Value& v) {
    if (v.isNull()) return 0;
    if (v.isNumber() || v.isDate()) return 1;
    if (v.isString()) return 2;
    return 3;
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1: {
      auto num = [](const Value& v) {
        return v.isDate() ? v.date()->timeIntervalSinceReferenceDate() : *v.number();
      };
      // Two integers are compared as integers, since a double cannot tell 9007199254740992 from
      // 9007199254740993.
      if (a.isInteger() && b.isInteger()) {
        auto x = *a.integer(), y = *b.integer();
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      double x = num(a), y = num(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
      int c = a.string()->compare(*b.string());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
      auto va = a.isData() ? a.data()->view() : std::string_view();
      auto vb = b.isData() ? b.data()->view() : std::string_view();
      // The common length decides first; if it is equal, the shorter value sorts first, so bytes
      // 01 come before 01 00.
      int c = std::memcmp(va.data(), vb.data(), std::min(va.size(), vb.size()));
      if (c != 0) return c < 0 ? -1 : 1;
      return va.size() < vb.size() ? -1 : (va.size() > vb.size() ? 1 : 0);
    }
  }
}

std::string quoteIdentifier(const std::string& name) { return "\"" + name + "\""; }

// The constructor is private, so the factories call new inside the class; std::make_shared could
// not reach it.
#define ZV_LEAF(name, op)                                                         \
  PredicatePtr Predicate::name(std::string key, Value value) {                    \
    return PredicatePtr(new Predicate(op, std::move(key), std::move(value), {})); \
  }
ZV_LEAF(equal, Op::Equal)
ZV_LEAF(notEqual, Op::NotEqual)
ZV_LEAF(less, Op::Less)
ZV_LEAF(lessOrEqual, Op::LessOrEqual)
ZV_LEAF(greater, Op::Greater)
ZV_LEAF(greaterOrEqual, Op::GreaterOrEqual)
#undef ZV_LEAF

PredicatePtr Predicate::truePredicate() {
  return PredicatePtr(new Predicate(Op::True, {}, {}, {}));
}

// The list is wrapped in one Value. This is the only place that makes an In predicate, so the code
// for In can dereference value_.asList() without a check.
PredicatePtr Predicate::in(std::string key, Value::List values) {
  return PredicatePtr(new Predicate(Op::In, std::move(key), Value(std::move(values)), {}));
}

PredicatePtr Predicate::beginsWith(std::string key, std::string prefix) {
  return PredicatePtr(new Predicate(Op::BeginsWith, std::move(key), Value(std::move(prefix)), {}));
}

PredicatePtr Predicate::andPredicate(std::vector<PredicatePtr> operands) {
  return PredicatePtr(new Predicate(Op::And, {}, {}, std::move(operands)));
}

PredicatePtr Predicate::orPredicate(std::vector<PredicatePtr> operands) {
  return PredicatePtr(new Predicate(Op::Or, {}, {}, std::move(operands)));
}

// Stores exactly one operand, which the other methods read as operands_[0].
PredicatePtr Predicate::notPredicate(PredicatePtr operand) {
  return PredicatePtr(new Predicate(Op::Not, {}, {}, {std::move(operand)}));
}

std::string Predicate::description() const {
  auto operandText = [](const PredicatePtr& p) {
    auto text = p->description();
    // Only AND and OR operands get parentheses, to keep the grouping readable: an And of a and (b
    // or c) prints as a AND (b OR c), not a AND b OR c.
    bool compound = p->op() == Op::And || p->op() == Op::Or;
    return compound ? "(" + text + ")" : text;
  };
  switch (op_) {
    case Op::True:
      return "TRUEPREDICATE";
    case Op::And:
    case Op::Or: {
      if (operands_.empty()) return op_ == Op::And ? "TRUEPREDICATE" : "FALSEPREDICATE";
      std::string text;
      for (std::size_t i = 0; i < operands_.size(); ++i) {
        if (i) text += op_ == Op::And ? " AND " : " OR ";
        text += operandText(operands_[i]);
      }
      return text;
    }
    case Op::Not:
      return "NOT " + operandText(operands_[0]);
    default:
      return key_ + " " + opText(op_) + " " + valueText(value_);
  }
}

// Walks the tree depth first and returns the first error found. A leaf is checked in order for its
// key, its attribute's type and then its value, so the later checks can rely on the attribute
// being there.
OptionalError Predicate::validate(const EntityDescription& entity) const {
  auto invalid = [&](const std::string& why) {
    return storeError(
        kInvalidFetchRequestError,
        "Invalid predicate \"" + description() + "\" for entity \"" + entity.name() + "\": " + why);
  };
  switch (op_) {
    case Op::True:
      return std::nullopt;
    case Op::And:
    case Op::Or:
    case Op::Not:
      if (op_ == Op::Not && operands_.size() != 1) return invalid("NOT takes one operand");
      for (const auto& operand : operands_) {
        if (!operand) return invalid("missing operand");
        if (auto error = operand->validate(entity)) return error;
      }
      return std::nullopt;
    default:
      break;
  }
  const auto* attribute = entity.attribute(key_);
  if (!attribute) return invalid("\"" + key_ + "\" is not an attribute");
  // Needs its own check: comparable() accepts null before it looks at the type, so a test for null
  // on a transformable attribute would otherwise pass.
  if (attribute->type == AttributeType::Transformable) {
    return invalid("transformable attributes cannot be compared");
  }
  if (op_ == Op::BeginsWith && attribute->type != AttributeType::String) {
    return invalid("BEGINSWITH needs a string attribute");
  }
  if (op_ == Op::In) {
    for (const auto& item : *value_.asList()) {
      if (!comparable(*attribute, item)) return invalid("a value does not fit the attribute");
    }
    return std::nullopt;
  }
  if (!comparable(*attribute, value_)) return invalid("the value does not fit the attribute");
  return std::nullopt;
}

// The attribute vector is indexed without a bounds check, so it must hold a value for each of the
// entity's attributes, in the entity's order.
Predicate::Truth Predicate::evaluate(const EntityDescription& entity,
                                     const std::vector<Value>& attributes) const {
  switch (op_) {
    case Op::True:
      return Truth::True;
    case Op::And: {
      Truth result = Truth::True;
      for (const auto& operand : operands_) {
        Truth t = operand->evaluate(entity, attributes);
        // False settles an AND, but Unknown does not: the loop goes on because a later False still
        // wins. Unknown AND False is False, while Unknown AND True stays Unknown.
        if (t == Truth::False) return Truth::False;
        if (t == Truth::Unknown) result = Truth::Unknown;
      }
      return result;
    }
    case Op::Or: {
      Truth result = Truth::False;
      for (const auto& operand : operands_) {
        Truth t = operand->evaluate(entity, attributes);
        // The mirror of And: True settles the result, even after an Unknown.
        if (t == Truth::True) return Truth::True;
        if (t == Truth::Unknown) result = Truth::Unknown;
      }
      return result;
    }
    case Op::Not:
      return negate(operands_[0]->evaluate(entity, attributes));
    default:
      break;
  }
  int index = entity.attributeIndex(key_);
  if (index < 0) return Truth::Unknown;
  const auto& attribute = entity.attributes()[static_cast<std::size_t>(index)];
  auto column = comparable(attribute, attributes[static_cast<std::size_t>(index)]);
  if (!column) return Truth::Unknown;
  if (op_ == Op::In) {
    const auto& items = *value_.asList();
    // Comes before the null test because SQLite answers false for IN with an empty list even when
    // the column is null; NOT over it therefore matches such a row.
    if (items.empty()) return Truth::False;
    if (column->isNull()) return Truth::Unknown;
    bool sawNull = false;
    for (const auto& item : items) {
      auto v = comparable(attribute, item);
      // A null item might equal anything, so it rules out a plain False: 5 IN (5, null) is True,
      // but 5 IN (1, null) is Unknown, and so is its NOT.
      if (!v || v->isNull()) {
        sawNull = true;
      } else if (compareStoredValues(*column, *v) == 0) {
        return Truth::True;
      }
    }
    return sawNull ? Truth::Unknown : Truth::False;
  }
  auto v = comparable(attribute, value_);
  if (!v) return Truth::Unknown;
  // Equality and inequality are decided before the null test below. Null has its own rank in
  // compareStoredValues(), so null equals null and differs from any number; moving these lines
  // down would make both Unknown.
  if (op_ == Op::Equal) return fromBool(compareStoredValues(*column, *v) == 0);
  if (op_ == Op::NotEqual) return fromBool(compareStoredValues(*column, *v) != 0);
  if (column->isNull() || v->isNull()) return Truth::Unknown;
  if (op_ == Op::BeginsWith) {
    // substr() stops at the end of a short string, so column "Hi" with prefix "Hill" compares "Hi"
    // with "Hill" and gives False.
    return fromBool(std::string_view(*column->string()).substr(0, v->string()->size()) ==
                    *v->string());
  }
  int c = compareStoredValues(*column, *v);
  switch (op_) {
    case Op::Less:
      return fromBool(c < 0);
    case Op::LessOrEqual:
      return fromBool(c <= 0);
    case Op::Greater:
      return fromBool(c > 0);
    case Op::GreaterOrEqual:
      return fromBool(c >= 0);
    default:
      return Truth::Unknown;
  }
}

// Each leaf pushes its values as it writes their placeholders, so bindings follow the "?" marks
// from left to right. An And of a == 5 and b IN {1, 2} appends (("a" IS ?) AND ("b" IN (?,?))) and
// binds 5, 1, 2. The parentheses around each compound or comparison keep its meaning when it is
// nested.
void Predicate::appendSQL(const EntityDescription& entity, std::string& sql,
                          std::vector<Value>& bindings) const {
  switch (op_) {
    case Op::True:
      sql += "1";
      return;
    case Op::And:
    case Op::Or:
      if (operands_.empty()) {
        // The same answers evaluate() gives when its loop has no operands: true for And, false for
        // Or.
        sql += op_ == Op::And ? "1" : "0";
        return;
      }
      sql += "(";
      for (std::size_t i = 0; i < operands_.size(); ++i) {
        if (i) sql += op_ == Op::And ? " AND " : " OR ";
        operands_[i]->appendSQL(entity, sql, bindings);
      }
      sql += ")";
      return;
    case Op::Not:
      sql += "(NOT ";
      operands_[0]->appendSQL(entity, sql, bindings);
      sql += ")";
      return;
    default:
      break;
  }
  // Dereferenced unchecked, as are the comparable() results below: validate() has made sure that
  // the key exists and the values fit.
  const auto& attribute = *entity.attribute(key_);
  std::string column = quoteIdentifier(key_);
  if (op_ == Op::In) {
    sql += "(" + column + " IN (";
    const auto& items = *value_.asList();
    for (std::size_t i = 0; i < items.size(); ++i) {
      sql += i ? ",?" : "?";
      bindings.push_back(*comparable(attribute, items[i]));
    }
    sql += "))";
    return;
  }
  Value v = *comparable(attribute, value_);
  if (op_ == Op::BeginsWith) {
    // Compares the column's first characters with the prefix instead of using LIKE, which would
    // treat % and _ as wildcards and by default ignore ASCII case. The prefix appears twice in the
    // SQL, so it is bound twice.
    sql += "(substr(" + column + ",1,length(?))=?)";
    bindings.push_back(v);
    bindings.push_back(v);
    return;
  }
  // Indexed by the Op's number, so the order must follow the enum from True to GreaterOrEqual. IS
  // and IS NOT stand for equality because = and <> give null when either side is null, while
  // evaluate() gives True or False.
  static const char* const kSqlOps[] = {"", "IS", "IS NOT", "<", "<=", ">", ">="};
  sql += "(" + column + " " + kSqlOps[static_cast<int>(op_)] + " ?)";
  bindings.push_back(std::move(v));
}

}  // namespace platform::store
