// What every native call is: its name, its method and its arguments in native order.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace kestrune {

enum class CallKind { Async, Sync, Stream };

struct CallInfo {
  const char* name;    // the native symbol without "wire_"
  const char* method;  // the KestruneImpl method
  CallKind kind;
  std::vector<const char*> args;  // native order (the port of async and stream calls not counted)
};

extern const CallInfo kCalls[];
extern const size_t kCallCount;

}  // namespace kestrune
