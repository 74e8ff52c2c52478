/*
 * Carries one stack frame as plain data: a factory makes it from an address or from a symbol, and
 * the setters fill in the rest in no fixed order. Nothing is checked or derived between fields.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One frame of a recorded stack: an address and, once symbolicated, its symbol, offset, library,
// file and line.
class CRKStackFrame {
 public:
  static std::shared_ptr<CRKStackFrame> stackFrameWithAddress(std::uint64_t address);
  static std::shared_ptr<CRKStackFrame> stackFrameWithSymbol(std::string symbol);

  std::uint64_t address() const { return address_; }
  void setAddress(std::uint64_t address) { address_ = address; }
  const std::optional<std::string>& symbol() const { return symbol_; }
  void setSymbol(std::optional<std::string> symbol) { symbol_ = std::move(symbol); }
  // The symbol factory gives both fields the same text. Since setSymbol leaves this one alone, it
  // still holds the original after a readable name replaces symbol.
  const std::optional<std::string>& rawSymbol() const { return rawSymbol_; }
  void setRawSymbol(std::optional<std::string> symbol) { rawSymbol_ = std::move(symbol); }
  std::uint64_t offset() const { return offset_; }
  void setOffset(std::uint64_t offset) { offset_ = offset; }
  const std::optional<std::string>& library() const { return library_; }
  void setLibrary(std::optional<std::string> library) { library_ = std::move(library); }
  const std::optional<std::string>& fileName() const { return fileName_; }
  void setFileName(std::optional<std::string> fileName) { fileName_ = std::move(fileName); }
  std::uint32_t lineNumber() const { return lineNumber_; }
  void setLineNumber(std::uint32_t line) { lineNumber_ = line; }

 private:
  // Zero also stands for "not set" in the address, offset and line number; just the text fields
  // can tell missing from empty.
  std::uint64_t address_ = 0;
  std::optional<std::string> symbol_;
  std::optional<std::string> rawSymbol_;
  std::uint64_t offset_ = 0;
  std::optional<std::string> library_;
  std::optional<std::string> fileName_;
  std::uint32_t lineNumber_ = 0;
};
