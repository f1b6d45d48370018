// The failure of a bridge call: a code, a message and details (any value, may be null).
#pragma once
#include <QString>
#include <exception>
#include <string>

#include "bridge/wire_value.h"

namespace kestrune {

class BridgeError : public std::exception {
 public:
  BridgeError(QString code, QString message, WireValue details = {})
      : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)),
        text_(("BridgeError(" + code_ + ", " + message_ + ", " +
               QString::fromStdString(details_.toText()) + ")")
                  .toStdString()) {}

  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const WireValue& details() const { return details_; }
  QString toString() const { return QString::fromStdString(text_); }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  QString code_;
  QString message_;
  WireValue details_;
  std::string text_;
};

// A native symbol that the process does not have.
class SymbolLookupError : public std::runtime_error {
 public:
  explicit SymbolLookupError(const std::string& symbol)
      : std::runtime_error("Failed to lookup symbol '" + symbol + "'"), symbol_(symbol) {}
  const std::string& symbol() const { return symbol_; }

 private:
  std::string symbol_;
};

// A second bridge of the same type in one instance.
class SingletonError : public std::logic_error {
 public:
  explicit SingletonError(const std::string& type)
      : std::logic_error("Bridge objects must be singletons: there must not be two instances of " + type +
                         " in one UI instance") {}
};

}  // namespace kestrune
