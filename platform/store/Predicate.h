#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::store {

class EntityDescription;
class Predicate;
using PredicatePtr = std::shared_ptr<const Predicate>;

// A typed condition on the attributes of one entity, built in code. The same predicate runs as
// SQL against the store (values bound, column names checked against the entity) and in memory
// against unsaved objects, with the same results: SQL's three-valued logic, so an ordering
// comparison or IN on a missing (null) attribute never matches, even under NOT. Equality and
// inequality treat null as a value ("disliked == nil" matches rows without one).
class Predicate {
 public:
  enum class Op {
    True,
    Equal,
    NotEqual,
    Less,
    LessOrEqual,
    Greater,
    GreaterOrEqual,
    In,
    BeginsWith,
    And,
    Or,
    Not,
  };
  // Results of evaluation, as SQL has them.
  enum class Truth { False, True, Unknown };

  static PredicatePtr truePredicate();
  static PredicatePtr equal(std::string key, Value value);
  static PredicatePtr notEqual(std::string key, Value value);
  static PredicatePtr less(std::string key, Value value);
  static PredicatePtr lessOrEqual(std::string key, Value value);
  static PredicatePtr greater(std::string key, Value value);
  static PredicatePtr greaterOrEqual(std::string key, Value value);
  static PredicatePtr in(std::string key, Value::List values);
  static PredicatePtr beginsWith(std::string key, std::string prefix);
  static PredicatePtr isNull(std::string key) { return equal(std::move(key), Value()); }
  static PredicatePtr isNotNull(std::string key) { return notEqual(std::move(key), Value()); }
  static PredicatePtr andPredicate(std::vector<PredicatePtr> operands);
  static PredicatePtr orPredicate(std::vector<PredicatePtr> operands);
  static PredicatePtr notPredicate(PredicatePtr operand);

  Op op() const { return op_; }
  const std::string& key() const { return key_; }
  const Value& value() const { return value_; }
  const std::vector<PredicatePtr>& operands() const { return operands_; }

  // Text in the platform's predicate format: item_id == 5 AND title BEGINSWITH "Hi".
  std::string description() const;

  // Every key names an attribute of the entity (not a transformable one) and every value fits
  // its attribute; else an invalid-fetch error.
  OptionalError validate(const EntityDescription& entity) const;

  // Evaluates against attribute values indexed as entity.attributes(). Call after validate().
  Truth evaluate(const EntityDescription& entity, const std::vector<Value>& attributes) const;
  bool matches(const EntityDescription& entity, const std::vector<Value>& attributes) const {
    return evaluate(entity, attributes) == Truth::True;
  }

  // Appends the SQL condition, with "?" for every value, and the values to bind in order.
  // Call after validate().
  void appendSQL(const EntityDescription& entity, std::string& sql,
                 std::vector<Value>& bindings) const;

 private:
  Predicate(Op op, std::string key, Value value, std::vector<PredicatePtr> operands)
      : op_(op), key_(std::move(key)), value_(std::move(value)), operands_(std::move(operands)) {}

  Op op_;
  std::string key_;
  Value value_;
  std::vector<PredicatePtr> operands_;
};

// Orders two attribute values as the store does: null first, numbers by value, strings and data
// bytewise. Answers <0, 0 or >0.
int compareStoredValues(const Value& a, const Value& b);

// Double-quoted SQL identifier; the name must already be a plain identifier.
std::string quoteIdentifier(const std::string& name);

}  // namespace platform::store
