/* A withstanding-voltage test from start to end through the C interface:
 * a stored program with one AC withstanding-voltage step (1500 V for 3 s,
 * FAIL above 5 mA) is created and saved, the test runs, the program waits
 * for its end and prints the judgement and the measured values.
 *
 *   mezt48_test_sequence RESOURCE [OPTIONS]
 *   mezt48_test_sequence TCPIP::192.168.1.20::5025::SOCKET
 *   mezt48_test_sequence TCPIP::127.0.0.1::<port>::SOCKET     the emulator
 *
 * On a tester this applies 1500 V to the device connected to it.
 *
 * The session opens with "QueryInstrStatus=true" unless OPTIONS say
 * otherwise: the driver then asks the tester's status after every
 * exchange, so that a setting the tester refuses (a level of -1500 V, a
 * slip of the sign) fails its call with "Instrument error detected" and
 * ErrorQuery names the error, rather than the test running at the value
 * the tester kept. The program then prints the tester's own errors (such
 * as -222, "Data out of range") before it closes the session: the next
 * session's Initialize clears them unread.
 *
 * It needs a tester or the instrument emulator (see the README): in
 * simulation the driver has no instrument to keep programs or run tests,
 * and Create, Save, InitTest and Fetch fail with "A connection to the
 * instrument has not been established." The program therefore refuses a
 * simulated session before it starts.
 *
 * The end of the test: after InitTest the tester reports the states of
 * the running test in the condition register of its OPERation:TESTing
 * status group; the program polls it until no state is set, then reads
 * the judgement (Result, "PASS" or "FAIL") and the measured values of the
 * last step (Fetch). A test stopped before its end (an abort, ABOR:TEST or
 * ABOR, or a reset, *RST, from another client, or the STOP key on the
 * tester) ends too, without a judgement: Result is then empty, and the
 * device has not been judged.
 *
 * Ctrl-C (SIGINT) or SIGTERM while the test runs stops it: the program
 * aborts the test (AbortTest), which takes the voltage off, and once the
 * tester has confirmed that no test runs, says so at once (below), reads
 * what it measured until the stop as for any stopped test, closes the
 * session, says that the interrupt stopped the test and exits with 3 (a
 * stop not confirmed ends as a failure while the test runs, below, with
 * 1; a call that fails after the stop was confirmed, with 1 too). The
 * signal handler only notes the signal; the program acts on it after the
 * call in progress, at most one I/O time-out later. An interrupt before
 * the test starts closes the session and exits with 3 without starting
 * it; one after the test's end changes nothing (the judgement is read and
 * printed). A second interrupt ends the program at once, wherever it is:
 * if the abort had not gone out yet, the tester tests on.
 *
 * Closing a session does not stop a test. So from InitTest (whose command
 * may have gone out although the call failed) until the test's end, every
 * way out of the program stops the test first: a failed call, the wait's
 * time-out, an interrupt. The program prints the failure, then stops the
 * test (StopTheTest): AbortTest once, with the status poll off, so that
 * the call fails only where "ABOR:TEST" did not go out ("ABOR:TEST" asks
 * nothing, so it goes out even to a tester that has stopped answering,
 * while the session waits for it). A command that went out may still be
 * lost with its connection, so the program then reads the test's
 * condition once (ConfirmTheStop), and says that the test is stopped only
 * where the tester answers that no test runs. Where the abort did not go
 * out, or that read finds the connection closed or reset, the program
 * closes the session and opens the resource again, without ID query or
 * reset, for AbortTest and the confirming read once more. It says in one
 * line how that ended, as soon as it is known, so that no failure after it
 * can hide a stop the tester confirmed: "AbortTest went out and the tester
 * reports no test running: the test is stopped" (the same over a new
 * session), or, where
 * the tester did not answer that no test runs, that the abort went out
 * but was not confirmed, or, where nothing reached the tester, that it
 * could not be reached: in both the test may still be running, and the
 * line says to stop it at the tester. Each exchange waits at most the I/O
 * time-out, so the stop takes at most about two I/O time-outs and one
 * open. Then it prints the tester's errors where the failure was
 * "Instrument error detected", closes the session and exits with 1.
 *
 * Exit status: 0 when the test ran to its end and judged the device
 * (whatever its judgement, PASS or FAIL, printed); 1 when a call failed
 * (the driver's status and text are printed, and the tester's errors where
 * it reported some) or the test did not end in time, the test stopped
 * first where it ran (an interrupt whose call in progress or abort failed
 * too, or whose stop the tester did not confirm); 2 for a wrong command
 * line; 3 when the test gave no judgement,
 * stopped before its end ("Judgement: none", and the values measured until
 * the stop), or an interrupt came before it started. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "MelcaroZt48Enums.h"
#include "mezt48.h"

static const char kProgram[] = "HIPOT";
static const char kStep[] = "Step1";
static const double kVolts = 1500.0;
static const double kSeconds = 3.0;
static const double kCurrentLimit = 5e-3; /* amperes */
static const int kNoJudgement = 3;        /* the exit status of a test stopped before its end */

static ViSession vi = VI_NULL;

/* The resource the session opened, opened again where the session's
 * connection is gone and the test has to be stopped. */
static const char* resource = "";

/* The status of the call whose failure ends the program (the first that
 * failed); VI_SUCCESS before. */
static ViStatus failure = VI_SUCCESS;

/* Set from InitTest until the test's end: while it is set, a failure has
 * the test to stop. */
static int testing = 0;

/* The signal (SIGINT, SIGTERM) that asked the program to stop; 0 before. */
static volatile sig_atomic_t interrupted = 0;

/* The text of the last failure Fail() printed, on one line. */
static ViChar failureText[1024] = "";

/* Prints a failed call's status with the text of its failure, on one line
 * (a text's detail follows its message after "\r\n"), keeps the text in
 * failureText and gives 1.
 * The text is on the call's session; on session VI_NULL (the calling
 * thread's) before a session exists and after a call on a handle that is
 * closed or unknown, which returns MEZT48_ERROR_INVALID_SESSION. */
static int Fail(const char* call, ViStatus status) {
  ViStatus code = status;
  char* lineEnd;
  failureText[0] = '\0';
  mezt48_GetError(status == MEZT48_ERROR_INVALID_SESSION ? VI_NULL : vi, &code, sizeof failureText, failureText);
  while ((lineEnd = strstr(failureText, "\r\n")) != NULL) {
    lineEnd[0] = ' ';
    memmove(lineEnd + 1, lineEnd + 2, strlen(lineEnd + 2) + 1);
  }
  fprintf(stderr, "%s failed: status 0x%08lX: %s\n", call, (unsigned long)(ViUInt32)status, failureText);
  if (failure == VI_SUCCESS) failure = status;
  return 1;
}

/* The tester's error queue, read until it is empty (at most 10 errors). */
static void PrintInstrumentErrors(void) {
  int i;
  for (i = 0; i < 10; ++i) {
    ViInt32 code = 0;
    ViChar message[256] = "";
    ViStatus status = mezt48_error_query(vi, &code, message);
    if (status < VI_SUCCESS) {
      Fail("mezt48_error_query(vi, &code, message)", status);
      return;
    }
    if (code == 0) return;
    fprintf(stderr, "Instrument error %ld: %s\n", (long)code, message);
  }
}

/* Runs one call; a failure (negative status) ends the function with 1.
 * Warnings (positive statuses) are not failures. */
#define CHECK(call)                                      \
  do {                                                   \
    ViStatus status_ = (call);                           \
    if (status_ < VI_SUCCESS) return Fail(#call, status_); \
  } while (0)

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* 100 ms between polls; a signal ends the pause early (nanosleep returns
 * at a signal that has a handler, whatever SA_RESTART says). */
static void Pause(void) {
  struct timespec t = {0, 100 * 1000 * 1000};
  nanosleep(&t, NULL);
}

/* Gives SIGINT and SIGTERM to `handler`; SIG_DFL gives them back their
 * default action, which ends the program. */
static void HandleInterrupts(void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);
}

/* Only notes the signal: a handler may call few functions, and none of
 * the driver's. The program's own flow stops the test. A second
 * interrupt finds the default action and ends the program at once. */
static void NoteInterrupt(int signo) {
  interrupted = signo;
  HandleInterrupts(SIG_DFL);
}

static const char* InterruptName(void) { return interrupted == SIGINT ? "SIGINT" : "SIGTERM"; }

/* How the read that confirms a stop ended. */
enum { kConfirmed = 0, kNotConfirmed = 1, kConnectionLost = 2 };

/* Whether the last failure's text (failureText) says that the session's
 * connection is gone: the tester closed or reset it, and only a new
 * session reaches the tester. */
static int ConnectionLost(void) {
  return strstr(failureText, "open the resource again") != NULL || strstr(failureText, "was closed by the peer") != NULL;
}

/* After AbortTest went out: reads the test's condition once (the status
 * poll is off), kConfirmed where it reads 0, no test state set. A command
 * that left the host can still be lost with its connection, and a tester
 * that stopped answering may not have taken it: only the tester's answer
 * tells that the test stopped. */
static int ConfirmTheStop(void) {
  ViInt32 condition = 0;
  ViStatus status = mezt48_GetConditionRegister3(vi, &condition);
  if (status < VI_SUCCESS) {
    Fail("mezt48_GetConditionRegister3 (to confirm the stop)", status);
    return ConnectionLost() ? kConnectionLost : kNotConfirmed;
  }
  if (condition == 0) return kConfirmed;
  fprintf(stderr, "After AbortTest the tester still reports a test running (condition 0x%04lX).\n",
          (unsigned long)(ViUInt32)condition & 0xFFFFul);
  return kNotConfirmed;
}

/* Stops the running test (AbortTest, "ABOR:TEST"), which takes the voltage
 * off, and confirms the stop (ConfirmTheStop): tried once, whatever comes
 * of it. With the status poll off AbortTest fails only where its command
 * did not go out (a status query after it would wait in vain for a tester
 * that has stopped answering). Where it did not, or the confirming read
 * finds the connection gone (the tester closed or reset it, a line was
 * pulled), the session is closed, the resource opened again without ID
 * query or reset, and AbortTest and the confirming read tried there once.
 * Says in one line how the stop ended, at once: whatever fails after a
 * stop the tester confirmed (the read of the judgement, say), the line
 * that says so is out. Gives 0 when the tester confirmed the stop over the
 * program's session, otherwise 1 (`vi` is then the program's session, a
 * new one, or VI_NULL). */
static int StopTheTest(void) {
  ViSession fresh = VI_NULL;
  ViStatus status;
  int confirmed = kConnectionLost;
  testing = 0;
  /* An attribute of the driver's own, set without I/O. */
  mezt48_SetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_QUERY_INSTRUMENT_STATUS, VI_FALSE);
  status = mezt48_AbortTest(vi);
  if (status < VI_SUCCESS) {
    Fail("mezt48_AbortTest(vi)", status);
  } else {
    confirmed = ConfirmTheStop();
    if (confirmed == kConfirmed) {
      fprintf(stderr, "AbortTest went out and the tester reports no test running: the test is stopped\n");
      return 0;
    }
  }
  if (confirmed == kConnectionLost) {
    mezt48_close(vi);
    vi = VI_NULL;
    status = mezt48_InitWithOptions(resource, VI_FALSE, VI_FALSE, "QueryInstrStatus=false", &fresh);
    if (status < VI_SUCCESS) {
      Fail("mezt48_InitWithOptions (again, to stop the test)", status);
    } else {
      vi = fresh;
      status = mezt48_AbortTest(vi);
      if (status < VI_SUCCESS) Fail("mezt48_AbortTest(vi) over a new session", status);
    }
    if (status < VI_SUCCESS) {
      fprintf(stderr,
              "The tester could not be reached: the test may still be running, the voltage on. "
              "Stop it at the tester before you touch the device.\n");
      return 1;
    }
    confirmed = ConfirmTheStop();
    if (confirmed == kConfirmed) {
      fprintf(stderr, "AbortTest went out over a new session and the tester reports no test running: "
                      "the test is stopped\n");
      return 1;
    }
  }
  fprintf(stderr,
          "AbortTest went out, but the tester did not confirm the stop: the test may still be running, "
          "the voltage on. Stop it at the tester before you touch the device.\n");
  return 1;
}

/* How the wait for the test's end ended: 1 is a failed call (CHECK). */
enum { kEnded = 0, kInterrupted = 2 };

/* Waits until the OPERation:TESTing condition register reads 0 (no test
 * state set), at most `limit` seconds; gives kEnded then, 1 on a failure
 * or when the time is up (main then stops the test) or when the stop at an
 * interrupt did not go out over this session. An interrupt aborts the
 * test, which ends without a judgement: kInterrupted. */
static int WaitForTheEnd(double limit) {
  double deadline = Now() + limit;
  for (;;) {
    ViInt32 condition = 0;
    CHECK(mezt48_GetConditionRegister3(vi, &condition));
    if (condition == 0) {
      testing = 0;
      return kEnded;
    }
    if (interrupted) return StopTheTest() == 0 ? kInterrupted : 1;
    if (Now() > deadline) {
      fprintf(stderr, "the test did not end within %.0f s (condition 0x%04lX); aborting it\n", limit,
              (unsigned long)(ViUInt32)condition & 0xFFFFul);
      return 1;
    }
    Pause();
  }
}

static int Run(void) {
  ViBoolean simulating = VI_FALSE;
  ViChar judgement[64] = "";
  ViReal64 volts = 0.0, amperes = 0.0;
  int end;

  /* An option string never refuses a name it does not know (a misspelt
   * "Simulate" is ignored), so ask the driver what it does. */
  CHECK(mezt48_GetAttributeViBoolean(vi, VI_NULL, MEZT48_ATTR_SIMULATE, &simulating));
  if (simulating) {
    fprintf(stderr, "the session simulates: a test needs a tester or the emulator\n");
    return 1;
  }

  /* The program and its one step. Step settings go to the program that
   * is selected on the instrument. */
  CHECK(mezt48_Create(vi, kProgram));
  CHECK(mezt48_SetSelected(vi, kProgram));
  CHECK(mezt48_SetCount(vi, 1));
  CHECK(mezt48_SetFunctionMode2(vi, kStep, MelcaroZt48FunctionModeACW));
  CHECK(mezt48_SetVoltageLevel(vi, kStep, kVolts));
  CHECK(mezt48_SetVoltageTime2(vi, kStep, kSeconds));
  CHECK(mezt48_SetJudgementCurrentUpper(vi, kStep, kCurrentLimit));
  CHECK(mezt48_Save(vi));

  /* Run the selected program at once (no trigger to wait for). */
  CHECK(mezt48_SetFunctionMode(vi, MelcaroZt48FunctionModeProgram));
  CHECK(mezt48_SetTriggerTestSource(vi, MelcaroZt48TriggerTestSourceImmediate));
  if (interrupted) {
    printf("Interrupted (%s) before the test started: no test ran\n", InterruptName());
    return kNoJudgement;
  }
  printf("Testing %s: ACW %.0f V for %.0f s, FAIL above %.1f mA\n", kProgram, kVolts, kSeconds, kCurrentLimit * 1e3);
  testing = 1; /* from here on: a failed InitTest may have started the test */
  CHECK(mezt48_InitTest(vi));
  end = WaitForTheEnd(kSeconds + 30.0);
  if (end == 1) return 1;

  CHECK(mezt48_GetResult(vi, sizeof judgement, judgement));
  CHECK(mezt48_Fetch(vi, MelcaroZt48MeasurementTypeVolatage, &volts));
  CHECK(mezt48_Fetch(vi, MelcaroZt48MeasurementTypeCurrent, &amperes));
  /* No judgement: the test was stopped before its end, and the device is
   * neither passed nor failed. */
  printf("Judgement: %s\n", judgement[0] ? judgement : "none (the test was stopped before its end)");
  printf("Voltage:   %.1f V\n", volts);
  printf("Current:   %.3f mA\n", amperes * 1e3);
  if (judgement[0]) return 0;
  if (end == kInterrupted) printf("The test was stopped by the interrupt (%s)\n", InterruptName());
  return kNoJudgement;
}

int main(int argc, char** argv) {
  int result;
  ViStatus status;
  if (argc < 2 || argc > 3 || strcmp(argv[1], "--help") == 0) {
    fprintf(argc == 2 ? stdout : stderr,
            "usage: mezt48_test_sequence RESOURCE [OPTIONS]\n"
            "  RESOURCE: a tester or the emulator, such as TCPIP::192.168.1.20::5025::SOCKET\n"
            "  OPTIONS: an option string (\"QueryInstrStatus=true\" when none is given)\n");
    return argc == 2 ? 0 : 2;
  }
  /* ID query and reset: a known model in its reset state. The status
   * query after every exchange fails the call of a refused setting. */
  HandleInterrupts(NoteInterrupt);
  resource = argv[1];
  status = mezt48_InitWithOptions(resource, VI_TRUE, VI_TRUE, argc > 2 ? argv[2] : "QueryInstrStatus=true", &vi);
  if (status < VI_SUCCESS) return Fail("mezt48_InitWithOptions", status);
  result = Run();
  /* A failure while the test runs: the test stopped before anything else,
   * then the tester's errors where the failure is "Instrument error
   * detected", then the session closed. */
  if (testing) StopTheTest();
  if (vi == VI_NULL) return result;
  if (failure == MEZT48_ERROR_INSTRUMENT_STATUS) PrintInstrumentErrors();
  status = mezt48_close(vi);
  if (status < VI_SUCCESS) {
    vi = VI_NULL; /* a failed close reports on session VI_NULL */
    result = Fail("mezt48_close", status);
  }
  return result;
}
