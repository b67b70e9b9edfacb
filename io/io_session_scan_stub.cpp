// Temporary: until the scanf engine lands.
#include "io/io_session_base.h"
namespace mezt48 {
// A closed session still reports NotOpen; an open one gets E_NOTIMPL with no transfer, flush or
// poll.
HRESULT CIoSession::RunScanf(IoPoll, std::string_view, ArgCursor&, LONG, bool) { return IsOpen() ? E_NOTIMPL : NotOpen(); }
HRESULT CIoSession::RunQueryf(IoPoll, std::string_view, std::string_view, ArgCursor&, LONG, bool) { return IsOpen() ? E_NOTIMPL : NotOpen(); }
HRESULT CIoSession::RunReadNumber(IoPoll, IoNumberOut, bool, LONG) { return IsOpen() ? E_NOTIMPL : NotOpen(); }
// Leaves *stored and *more unwritten, so callers must test the result before using either.
HRESULT CIoSession::ReadNumberElements(const ElementInfo&, BYTE*, LONG, const std::string&, LONG*, bool*) { return E_NOTIMPL; }
}
