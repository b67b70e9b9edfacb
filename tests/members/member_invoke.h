// Every COM member of the member rows called through its own interface
// with arguments and results as text, so that one table of cases can drive
// any member:
//
//   const Invoker* get = FindInvoker("IMelcaroZt48SourceACW.get_Voltage");
//   std::vector<std::string> out;
//   HRESULT hr = get->call(driverObject, {}, &out);   // out: {"1500.5"}
//
// Inputs are the member's in, in-reference and in-out parameters in
// declaration order (an in-out parameter without an input starts empty);
// outputs are its [out, retval] and in-out parameters in order. Text forms:
// numbers in C-locale decimal (doubles in their shortest exact form,
// VARIANT_BOOL as -1 or 0), strings as UTF-8 ("<null>" for a null BSTR),
// arrays as their elements joined by "," ("<null>" for no array),
// interfaces as "<interface>" or "<null>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/unknown.h"

namespace mezt48::test {

struct Invoker {
  const char* key;        // "IMelcaroZt48SourceACW.get_Voltage"
  const char* memberKey;  // "IMelcaroZt48SourceACW.Voltage"
  HRESULT (*call)(IUnknown* object, const std::vector<std::string>& in, std::vector<std::string>* out);
};

// Every member of the rows, in row order.
const std::vector<Invoker>& Invokers();
// The member of a key, or null.
const Invoker* FindInvoker(std::string_view key);

}  // namespace mezt48::test
