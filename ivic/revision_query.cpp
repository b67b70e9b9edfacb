// mezt48_revision_query: the driver's revision, then the instrument's
// firmware revision, each into a buffer of 256 bytes.
#include "ivic/calls.h"
#include "mezt48.h"

using namespace mezt48;

ViStatus mezt48_revision_query(ViSession Vi, ViChar DriverRev[256], ViChar InstrRev[256]) {
  return IviCGuard(Vi, [&]() -> ViStatus {
    ComPtr<IIviDriverIdentity> identity;
    if (ViStatus st = IviCGetInterface(Vi, &identity)) return st;
    BStr driver;
    ViStatus st = IviCMapHresult(Vi, identity->get_Revision(driver.Out()));
    if (st < 0) return st;
    // The driver's revision always fits; its copy does not enter the status.
    IviCCopyBstrToBuffer(driver.Get(), 256, DriverRev);
    BStr firmware;
    st = IviCMapHresult(Vi, identity->get_InstrumentFirmwareRevision(firmware.Out()));
    return ivic_calls::DeliverText(st, firmware.Get(), 256, InstrRev);
  });
}
