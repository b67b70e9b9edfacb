// Trace listeners: components that receive every top-level record of the
// driver's XML method trace while it is written.
//
// A listener is a COM class registered as implementing the category
// CATID_Mezt48TraceListener (and requiring no category). Each time the
// driver starts (IIviDriver::Initialize) it creates one instance of every
// such class, asks it for IDispatch and, for each record that ends at the
// top level, calls its method "OnTraceEvent" with four arguments:
//   1. the process id (VT_UI4),
//   2. the driver's identifier, "MelcaroZt48" (VT_BSTR),
//   3. the number 1 (VT_I4),
//   4. the record's XML text, a "Method" element with its nested records,
//      exactly as written to the trace file (VT_BSTR).
// Results and failures of the call are ignored; a class that cannot be
// created or has no IDispatch is skipped.
#pragma once

#include "mezt48/platform/types.h"

inline constexpr CATID CATID_Mezt48TraceListener = mezt48::MakeGuid("9637FBFE-C9D8-41B7-80A9-D21C0EC5C510");
