#pragma once

// The predicates: each compares "arg0" with "arg1" and answers a boolean value. Every failure is
// false: an argument map holding the default value under any key, a missing argument, an argument
// that does not convert (to a string for the string predicates, to a number for the numeric
// ones), and a regular expression that does not compile or runs into its limits.

#include <compare>
#include <string>

#include "tagmanager/core/TAGFunctionCallImplementation.h"
#include "tagmanager/core/TAGObject.h"

class TAGPredicate : public TAGFunctionCallImplementation {
 public:
  static constexpr const char* kArg0Key = "arg0";
  static constexpr const char* kArg1Key = "arg1";

  explicit TAGPredicate(std::string functionId)
      : TAGFunctionCallImplementation(std::move(functionId), {kArg0Key, kArg1Key}) {}
  bool isCacheable() const final { return true; }
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) final;

 protected:
  virtual bool evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                                       const TAGPValueMap& parameters) = 0;
};

class TAGStringPredicate : public TAGPredicate {
 public:
  using TAGPredicate::TAGPredicate;

 protected:
  bool evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                               const TAGPValueMap& parameters) final;
  virtual bool evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                const TAGPValueMap& parameters) = 0;
};

class TAGNumberPredicate : public TAGPredicate {
 public:
  using TAGPredicate::TAGPredicate;

 protected:
  bool evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                               const TAGPValueMap& parameters) final;
  // The order of arg0 against arg1 by numeric value across integer and floating storage
  // (unordered when either is NaN).
  virtual bool evaluateWithArg0(std::partial_ordering order) = 0;
};

#define TAG_STRING_PREDICATE(Class, id)                                     \
  class Class final : public TAGStringPredicate {                           \
   public:                                                                  \
    static constexpr const char* kFunctionId = id;                          \
    Class() : TAGStringPredicate(kFunctionId) {}                            \
                                                                            \
   protected:                                                               \
    bool evaluateWithArg0(const std::string& arg0, const std::string& arg1, \
                          const TAGPValueMap& parameters) override;         \
  };

#define TAG_NUMBER_PREDICATE(Class, id)                          \
  class Class final : public TAGNumberPredicate {                \
   public:                                                       \
    static constexpr const char* kFunctionId = id;               \
    Class() : TAGNumberPredicate(kFunctionId) {}                 \
                                                                 \
   protected:                                                    \
    bool evaluateWithArg0(std::partial_ordering order) override; \
  };

// "arg1" is empty or occurs in "arg0".
TAG_STRING_PREDICATE(TAGContains, "_cn")
// "arg1" is empty or ends "arg0".
TAG_STRING_PREDICATE(TAGEndsWith, "_ew")
// The two strings are the same, case included.
TAG_STRING_PREDICATE(TAGEquals, "_eq")
// "arg1" is empty or a regular expression (case-insensitive with "ignore_case") found in "arg0".
TAG_STRING_PREDICATE(TAGRegex, "_re")
// "arg1" is empty or begins "arg0".
TAG_STRING_PREDICATE(TAGStartsWith, "_sw")

TAG_NUMBER_PREDICATE(TAGGreaterEquals, "_ge")
TAG_NUMBER_PREDICATE(TAGGreaterThan, "_gt")
TAG_NUMBER_PREDICATE(TAGLessEquals, "_le")
TAG_NUMBER_PREDICATE(TAGLessThan, "_lt")

#undef TAG_STRING_PREDICATE
#undef TAG_NUMBER_PREDICATE
