// hipot.cpp: c++ -std=c++20 hipot.cpp -o hipot $(pkg-config --cflags --libs mezt48)
//            ./hipot TCPIP::192.168.1.20::5025::SOCKET   (a tester: 1500 V on its output)
// Exit status: 0 the test ran to its end and judged the device (PASS or FAIL, printed),
// 1 a call failed, the test did not end in time or the program met an exception (the test
// stopped first, if it ran; or the stop not confirmed: stop it at the tester), 2 a wrong
// command line, 3 no judgement: the test was stopped before its end (Ctrl-C or SIGTERM stops
// it: AbortTest takes the voltage off) or never started. Closing a session does not stop a
// test: every way out stops it first, and says so only once the tester confirmed it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "MelcaroZt48.h"

using mezt48::BStr;
using mezt48::ComPtr;

// "<call> failed (<HRESULT>): <the driver's description>" of a call that failed, on one
// line (a description's detail follows its message after "\r\n").
std::string Failure(HRESULT hr, const char* call) {
  BStr text;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) == S_OK) info->GetDescription(text.Out());
  std::string description = text.Utf8();
  for (std::size_t at; (at = description.find("\r\n")) != std::string::npos;) description.replace(at, 2, " ");
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string(call) + " failed (" + code + "): " + description;
}

// A failed call as an exception carrying its HRESULT and the driver's description.
struct CallFailed : std::runtime_error {
  CallFailed(HRESULT hr, const char* call) : std::runtime_error(Failure(hr, call)), hr(hr) {}
  HRESULT hr;
};
void Check(HRESULT hr, const char* call) {
  if (FAILED(hr)) throw CallFailed(hr, call);
}
#define CHECK(call) Check((call), #call)

// Ctrl-C (SIGINT) or SIGTERM: the handler only notes the signal and gives both back their
// default action, so that a second one ends the program at once. The program's own flow
// stops the test after the call in progress.
volatile std::sig_atomic_t interrupted = 0;
void NoteInterrupt(int number) {
  interrupted = number;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}
const char* InterruptName() { return interrupted == SIGINT ? "SIGINT" : "SIGTERM"; }

// How the read that confirms a stop ended.
enum class Confirmation { kStopped, kNotConfirmed, kConnectionLost };

// After AbortTest went out: reads the test's condition once (the status poll is off); kStopped
// where it reads 0, no test state set. A command that left the host can still be lost with its
// connection, and a tester that stopped answering may not have taken it: only the tester's
// answer tells that the test stopped.
Confirmation ConfirmTheStop(IMelcaroZt48* driver) {
  ComPtr<IMelcaroZt48Status> status;
  ComPtr<IMelcaroZt48StatusOperation> operation;
  ComPtr<IMelcaroZt48StatusOperationTesting> testing;
  short condition = 0;
  HRESULT hr = driver->get_Status(status.GetAddressOf());
  if (SUCCEEDED(hr)) hr = status->get_Operation(operation.GetAddressOf());
  if (SUCCEEDED(hr)) hr = operation->get_Testing(testing.GetAddressOf());
  if (SUCCEEDED(hr)) hr = testing->get_ConditionRegister(&condition);
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s\n", Failure(hr, "ConditionRegister (to confirm the stop)").c_str());
    // VISA_E_CONN_LOST (0x800400A6): the tester closed or reset the connection.
    return hr == static_cast<HRESULT>(0x800400A6) ? Confirmation::kConnectionLost : Confirmation::kNotConfirmed;
  }
  if (condition == 0) return Confirmation::kStopped;
  std::fprintf(stderr, "After AbortTest the tester still reports a test running (condition 0x%04X).\n",
               static_cast<unsigned>(condition) & 0xFFFFu);
  return Confirmation::kNotConfirmed;
}

// Stops the running test (AbortTest, "ABOR:TEST"), the voltage off, and confirms the stop
// (ConfirmTheStop), tried once. With the status poll off, AbortTest fails only where its command
// did not go out (its status query would wait in vain for a tester that stopped answering).
// Where it did not, or the confirming read finds the connection gone (the tester closed or reset
// it, the line is gone), the session is closed and the resource opened again, without ID query
// or reset, for AbortTest and the confirming read once more. A line says how the stop ended, at
// once: whatever fails after a stop the tester confirmed (the read of the judgement, say), that
// line is out. True when the tester confirmed the stop over the program's session.
bool StopTheTest(IMelcaroZt48* driver, const char* resource) {
  ComPtr<IIviDriverOperation> operation;
  ComPtr<IMelcaroZt48Trigger> trigger;
  if (SUCCEEDED(driver->get_DriverOperation(operation.GetAddressOf())))
    operation->put_QueryInstrumentStatus(VARIANT_FALSE);
  HRESULT hr = driver->get_Trigger(trigger.GetAddressOf());
  if (SUCCEEDED(hr)) hr = trigger->AbortTest();
  Confirmation confirmed = Confirmation::kConnectionLost;
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s\n", Failure(hr, "AbortTest").c_str());
  } else {
    confirmed = ConfirmTheStop(driver);
    if (confirmed == Confirmation::kStopped) {
      std::fprintf(stderr, "AbortTest went out and the tester reports no test running: the test is stopped\n");
      return true;
    }
  }
  if (confirmed == Confirmation::kConnectionLost) {
    driver->Close();
    const char* call = "Initialize (again, to stop the test)";
    hr = driver->Initialize(BStr(resource).Get(), VARIANT_FALSE, VARIANT_FALSE, BStr("QueryInstrStatus=false").Get());
    ComPtr<IMelcaroZt48Trigger> again;
    if (SUCCEEDED(hr)) {
      call = "AbortTest over a new session";
      hr = driver->get_Trigger(again.GetAddressOf());
    }
    if (SUCCEEDED(hr)) hr = again->AbortTest();
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s\n", Failure(hr, call).c_str());
      std::fprintf(stderr, "The tester could not be reached: the test may still be running, the voltage on. "
                           "Stop it at the tester before you touch the device.\n");
      return false;
    }
    confirmed = ConfirmTheStop(driver);
    if (confirmed == Confirmation::kStopped) {
      std::fprintf(stderr, "AbortTest went out over a new session and the tester reports no test running: "
                           "the test is stopped\n");
      return false;
    }
  }
  std::fprintf(stderr, "AbortTest went out, but the tester did not confirm the stop: the test may still be running, "
                       "the voltage on. Stop it at the tester before you touch the device.\n");
  return false;
}

// After "Instrument error detected" (0x80047001): the tester's own errors, its error
// queue read until it is empty, before the session closes (the next Initialize clears it).
void PrintInstrumentErrors(IMelcaroZt48* driver) {
  ComPtr<IIviDriverUtility> utility;
  if (FAILED(driver->get_Utility(utility.GetAddressOf()))) return;
  for (int i = 0; i < 10; ++i) {
    LONG code = 0;
    BStr message;
    HRESULT hr = utility->ErrorQuery(&code, message.Out());
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s\n", Failure(hr, "ErrorQuery").c_str());
      return;
    }
    if (code == 0) return;
    std::fprintf(stderr, "Instrument error %ld: %s\n", static_cast<long>(code), message.Utf8().c_str());
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hipot RESOURCE\n");
    return 2;
  }
  std::signal(SIGINT, NoteInterrupt);
  std::signal(SIGTERM, NoteInterrupt);
  mezt48::ComApartment apartment;  // CoInitializeEx(nullptr, COINIT_MULTITHREADED) for main's life
  ComPtr<IMelcaroZt48> driver;
  bool opened = false;   // the tester's errors can be asked only once Initialize succeeded
  bool running = false;  // from InitTest until the test's end: every way out then stops the test
  HRESULT failed = S_OK; // the call whose failure ends the program
  try {
    CHECK(apartment.Result());
    // The driver: through COM when its class is registered, else from the
    // class factory of the library this program links.
    HRESULT hr = CoCreateInstance(CLSID_MelcaroZt48, nullptr, CLSCTX_INPROC_SERVER, IID_IMelcaroZt48,
                                  reinterpret_cast<void**>(driver.GetAddressOf()));
    if (hr == REGDB_E_CLASSNOTREG) {
      ComPtr<IClassFactory> factory;
      CHECK(DllGetClassObject(CLSID_MelcaroZt48, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())));
      hr = factory->CreateInstance(nullptr, IID_IMelcaroZt48, reinterpret_cast<void**>(driver.GetAddressOf()));
    }
    CHECK(hr);
    // ID query and reset; the status asked after every exchange, so that a
    // setting the tester refuses fails its call rather than leave the old value.
    CHECK(driver->Initialize(BStr(argv[1]).Get(), VARIANT_TRUE, VARIANT_TRUE, BStr("QueryInstrStatus=true").Get()));
    opened = true;

    ComPtr<IIviDriverOperation> operation;
    CHECK(driver->get_DriverOperation(operation.GetAddressOf()));
    VARIANT_BOOL simulating = VARIANT_FALSE;
    CHECK(operation->get_Simulate(&simulating));
    if (simulating) throw std::runtime_error("the driver simulates: a test needs a tester or the emulator");

    // A program with one AC withstanding-voltage step: 1500 V for 3 s, FAIL above 5 mA.
    ComPtr<IMelcaroZt48Program> program;
    CHECK(driver->get_Program(program.GetAddressOf()));
    CHECK(program->Create(BStr("HIPOT").Get()));
    CHECK(program->put_Selected(BStr("HIPOT").Get()));
    ComPtr<IMelcaroZt48Steps> steps;
    CHECK(program->get_Steps(steps.GetAddressOf()));
    CHECK(steps->SetCount(1));
    ComPtr<IMelcaroZt48Step> step;
    CHECK(steps->get_Item(BStr("Step1").Get(), step.GetAddressOf()));
    CHECK(step->put_FunctionMode(MelcaroZt48FunctionModeACW));
    CHECK(step->put_VoltageLevel(1500.0));
    CHECK(step->put_VoltageTime(3.0));
    CHECK(step->put_JudgementCurrentUpper(5e-3));
    CHECK(program->Save());

    // Run the selected program at once, then wait until the OPERation:TESTing
    // condition register shows no test state (at most 33 s). An interrupt aborts it.
    ComPtr<IMelcaroZt48Source> source;
    CHECK(driver->get_Source(source.GetAddressOf()));
    CHECK(source->put_FunctionMode(MelcaroZt48FunctionModeProgram));
    ComPtr<IMelcaroZt48Trigger> trigger;
    CHECK(driver->get_Trigger(trigger.GetAddressOf()));
    CHECK(trigger->put_TriggerTestSource(MelcaroZt48TriggerTestSourceImmediate));
    ComPtr<IMelcaroZt48Status> status;
    ComPtr<IMelcaroZt48StatusOperation> operationStatus;
    ComPtr<IMelcaroZt48StatusOperationTesting> testing;
    CHECK(driver->get_Status(status.GetAddressOf()));
    CHECK(status->get_Operation(operationStatus.GetAddressOf()));
    CHECK(operationStatus->get_Testing(testing.GetAddressOf()));
    if (interrupted) {
      std::printf("Interrupted (%s) before the test started: no test ran\n", InterruptName());
      CHECK(driver->Close());
      return 3;
    }
    running = true;  // from here on: a failed InitTest may have started the test
    CHECK(trigger->InitTest());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(33);
    bool stopped = false;  // by the program, at an interrupt
    for (short condition = 1;;) {
      CHECK(testing->get_ConditionRegister(&condition));
      if (condition == 0) break;
      if (interrupted) {
        running = false;  // stopped once, whatever comes of it
        if (!StopTheTest(driver.Get(), argv[1])) {
          driver->Close();
          return 1;
        }
        stopped = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test did not end in time");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    running = false;

    // The judgement and the measured values of the last step. No judgement (""): the
    // test was stopped before its end (an abort, a reset, the tester's STOP key), and
    // the device is neither passed nor failed.
    ComPtr<IMelcaroZt48Result> result;
    CHECK(driver->get_Result(result.GetAddressOf()));
    BStr judgement;
    CHECK(result->get_Result(judgement.Out()));
    ComPtr<IMelcaroZt48Measurement> measurement;
    CHECK(driver->get_Measurement(measurement.GetAddressOf()));
    double volts = 0, amperes = 0;
    CHECK(measurement->Fetch(MelcaroZt48MeasurementTypeVolatage, &volts));
    CHECK(measurement->Fetch(MelcaroZt48MeasurementTypeCurrent, &amperes));
    const std::string judged = judgement.Utf8();
    std::printf("Judgement: %s\nVoltage:   %.1f V\nCurrent:   %.3f mA\n",
                judged.empty() ? "none (the test was stopped before its end)" : judged.c_str(), volts, amperes * 1e3);
    if (judged.empty() && stopped) std::printf("The test was stopped by the interrupt (%s)\n", InterruptName());
    CHECK(driver->Close());
    return judged.empty() ? 3 : 0;
  } catch (const CallFailed& e) {
    std::fprintf(stderr, "%s\n", e.what());
    failed = e.hr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());  // the test's time-out among them
  } catch (...) {
    std::fprintf(stderr, "an exception of a type not derived from std::exception\n");
  }
  // Every way out of the block above but its returns, an exception of any type: while the test
  // runs, the test stopped first (the voltage off); after "Instrument error detected" the
  // tester's errors; the session closed (a second Close, after one that failed, changes nothing).
  if (running) StopTheTest(driver.Get(), argv[1]);
  if (failed == static_cast<HRESULT>(0x80047001) && opened) PrintInstrumentErrors(driver.Get());
  if (opened) driver->Close();
  return 1;
}
