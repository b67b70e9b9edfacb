// Example client of the MelcaroZt48 driver.
//
//   mezt48_example                                   simulation, no instrument
//   mezt48_example TCPIP::192.168.1.20::5025::SOCKET  a tester (or the emulator)
//   mezt48_example <resource> "Cache=false"           with an option string
//
// Creates the driver through COM, initialises it, prints the driver's and
// the instrument's identity and the supported models, runs the self test
// and reads the instrument's error queue, then closes the driver. With a
// resource and no option string the session opens with
// "QueryInstrStatus=true": a call the instrument refuses then fails with
// message 3 rather than seem to succeed.
#include <cstdio>
#include <string>
#include <string_view>

#include "MelcaroZt48.h"

using mezt48::BStr;
using mezt48::ComPtr;

namespace {

// Prints a failed call with the driver's description of the failure.
int Fail(const char* what, HRESULT hr) {
  std::string description;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
    BStr text;
    if (SUCCEEDED(info->GetDescription(text.Out()))) description = text.Utf8();
  }
  std::fprintf(stderr, "%s failed (0x%08X): %s\n", what, static_cast<unsigned>(hr), description.c_str());
  return 1;
}

// The identity texts, in the order printed.
using IdentityText = HRESULT (IIviDriverIdentity::*)(BSTR*);
const struct {
  const char* label;
  IdentityText get;
} kIdentity[] = {
    {"Identifier:", &IIviDriverIdentity::get_Identifier},
    {"Revision:", &IIviDriverIdentity::get_Revision},
    {"Vendor:", &IIviDriverIdentity::get_Vendor},
    {"Description:", &IIviDriverIdentity::get_Description},
    {"InstrumentManufacturer:", &IIviDriverIdentity::get_InstrumentManufacturer},
    {"InstrumentModel:", &IIviDriverIdentity::get_InstrumentModel},
    {"InstrumentFirmwareRevision:", &IIviDriverIdentity::get_InstrumentFirmwareRevision},
    {"SupportedInstrumentModels:", &IIviDriverIdentity::get_SupportedInstrumentModels},
};

int Run(const char* resource, const char* options) {
  // Make this program's driver library the one COM creates, whether or not
  // a driver is registered on the machine (DllRegisterServer).
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(CLSID_MelcaroZt48, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return Fail("DllGetClassObject", hr);
  DWORD cookie = 0;
  hr = CoRegisterClassObject(CLSID_MelcaroZt48, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) return Fail("CoRegisterClassObject", hr);

  int status = 0;
  {
    ComPtr<IMelcaroZt48> driver;
    hr = CoCreateInstance(CLSID_MelcaroZt48, nullptr, CLSCTX_INPROC_SERVER, IID_IMelcaroZt48,
                          reinterpret_cast<void**>(driver.GetAddressOf()));
    if (FAILED(hr)) {
      CoRevokeClassObject(cookie);
      return Fail("CoCreateInstance", hr);
    }
    ComPtr<IIviDriverIdentity> identity;
    ComPtr<IIviDriverUtility> utility;
    driver->get_Identity(identity.GetAddressOf());
    driver->get_Utility(utility.GetAddressOf());

    BStr name(resource);
    BStr optionString(options);
    std::printf("Initialize(\"%s\", \"%s\")\n", resource, options);
    hr = driver->Initialize(name.Get(), VARIANT_TRUE, VARIANT_FALSE, optionString.Get());
    if (FAILED(hr)) {
      status = Fail("Initialize", hr);
    } else {
      for (const auto& item : kIdentity) {
        BStr text;
        hr = (identity.Get()->*item.get)(text.Out());
        if (FAILED(hr))
          status = Fail(item.label, hr);
        else
          std::printf("%-28s %s\n", item.label, text.Utf8().c_str());
      }

      LONG result = 0;
      BStr message;
      hr = utility->SelfTest(&result, message.Out());
      if (FAILED(hr))
        status = Fail("SelfTest", hr);
      else
        std::printf("%-28s %d (%s)\n", "SelfTest:", static_cast<int>(result), message.Utf8().c_str());

      LONG code = 0;
      hr = utility->ErrorQuery(&code, message.Out());
      if (FAILED(hr))
        status = Fail("ErrorQuery", hr);
      else
        std::printf("%-28s %d (%s)\n", "ErrorQuery:", static_cast<int>(code), message.Utf8().c_str());

      hr = driver->Close();
      if (FAILED(hr)) status = Fail("Close", hr);
    }
  }
  CoRevokeClassObject(cookie);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::puts("usage: mezt48_example [RESOURCE [OPTIONS]]\n"
              "  without arguments: the driver in simulation\n"
              "  RESOURCE: a tester, such as TCPIP::192.168.1.20::5025::SOCKET or ASRL1::INSTR\n"
              "  OPTIONS: an option string (with a RESOURCE, \"QueryInstrStatus=true\" when none is given)");
    return 0;
  }
  const char* resource = argc > 1 ? argv[1] : "SimulatedTester";
  const char* options = argc > 2 ? argv[2] : (argc > 1 ? "QueryInstrStatus=true" : "Simulate=true");
  mezt48::ComApartment apartment;
  if (FAILED(apartment.Result())) return Fail("CoInitializeEx", apartment.Result());
  return Run(resource, options);
}
