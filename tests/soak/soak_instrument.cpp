#include "soak_instrument.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/ascii_text.h"

namespace mezt48::soak {

namespace {

// A wire line as the trail shows it: control bytes escaped.
std::string Shown(std::string_view bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\n') {
      shown += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string_view Trimmed(std::string_view s) {
  constexpr char kBlanks[] = " \t\r";
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// How often an answer draws each fault whose kind is on.
constexpr double kDroppedOdds = 0.03;
constexpr double kLateOdds = 0.15;
// A file takes the instrument longer: its block is late this often.
constexpr double kLateBlockOdds = 0.5;
constexpr double kInterruptibleOdds = 0.5;
constexpr double kPiecesOdds = 0.25;
constexpr double kUnaskedOdds = 0.3;
// The session's own queries (with slowIdentity) are answered so many
// time-outs late; the line end changes at a message (with lineEndFlips)
// with these odds.
constexpr long kSlowIdentityUnits[] = {2, 8};
// "LATE? n" is answered so many time-outs late.
constexpr long kLateQueryUnits[] = {2, 3};
// What parts the status bytes of the answer to the session's query and
// goes behind its identity (with blankAnswer), drawn for each answer.
constexpr const char* kPaddedPartings[] = {";", "; ", " ; ", ";\t"};
constexpr const char* kPaddedEnds[] = {"", " ", "\t", " \t"};
constexpr double kLineEndFlipOdds = 0.05;
// How far an answer comes behind a line sent in front of it.
constexpr auto kFrontGap = std::chrono::milliseconds(2);
// An instrument that switches between one line a message and one unit a
// line does so at a message with these odds.
constexpr double kToPerLineOdds = 0.05;
constexpr double kToOneLineOdds = 0.05;
// Late answers are measured in the session's time-out, at least this long.
constexpr long kLeastTimeoutMs = 5;
// A dump is cut short by a restart this often (with cutBlocks), which then
// lasts one to three time-outs; a silent spell (with silentSpells) begins
// at a message this often, and lasts five to forty.
constexpr double kCutOdds = 0.5;
constexpr double kSilentOdds = 0.01;
constexpr long kLongestRestartUnits = 3;
constexpr long kShortestSilenceUnits = 5;
constexpr long kLongestSilenceUnits = 40;
// The lines of a dump.
constexpr int kDumpLines = 80;

}  // namespace

namespace {

// A definite-length block of `data`.
std::string Block(const std::string& data) {
  const std::string length = std::to_string(data.size());
  return "#" + std::to_string(length.size()) + length + data;
}

}  // namespace

std::string FileBlock(std::string_view query) {
  if (query == "SETUP?") return Block("setup file\n" + std::string(kSoakIdentity) + "\nend\n");
  if (query == "LOG?") return Block("event log\n" + std::string(kSoakOldIdentity) + "\nend\n");
  if (query == "DUMP?") return DumpBlock();
  return {};
}

std::string TaggedBlock(std::string_view tag) {
  return Block("block " + std::string(tag) + "\nx\r\n#;\n" + std::string(tag) + "\nend");
}

std::string DumpBlock() {
  std::string data;
  char line[64];
  for (int i = 0; i < kDumpLines; ++i) {
    std::snprintf(line, sizeof line, "dump line %02d: 0,1,2,3,4,5,6,7,8,9;#\n", i);
    data += line;
  }
  return Block(data);
}

std::string FalseHeader(std::string_view text, long n) {
  // Nine digits that announce at least 100 MB.
  char digits[16];
  std::snprintf(digits, sizeof digits, "1%08ld", n % 100000000);
  return std::string(text) + " #9" + digits;
}

void Trail::Add(char who, std::string_view what) {
  char head[32];
  std::snprintf(head, sizeof head, "%9.3f %c ", Seconds(), who);
  std::lock_guard lock(mutex_);
  if (lines_.size() == kLines) lines_.pop_front();
  lines_.push_back(head + Shown(what));
}

std::string Trail::Text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  return text;
}

double Trail::Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

SoakInstrument::SoakInstrument(int fd, bool listening, unsigned seed, InstrumentFaults faults, Trail* trail)
    : fd_(fd),
      listening_(listening),
      faults_(faults),
      trail_(trail),
      draw_(seed),
      crLfNow_(faults.crLf),
      thread_([this] { Run(); }) {}

SoakInstrument::~SoakInstrument() {
  stop_ = true;
  thread_.join();
}

void SoakInstrument::Run() {
  const int fd = Connect();
  if (fd < 0) return;
  std::string received;
  while (!stop_ && SendDue(fd)) {
    int waitMs = 10;
    if (!answers_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(answers_.front().due - Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      trail_->Add('<', got == 0 ? "(closed)" : "(read failed: errno " + std::to_string(errno) + ")");
      break;
    }
    received.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1))
      Hear(received.substr(0, end));
  }
  LineBehindGone();
  if (listening_) close(fd);
}

int SoakInstrument::Connect() {
  int fd = fd_;
  if (listening_) {
    fd = -1;
    while (!stop_ && fd < 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) fd = accept(fd_, nullptr, nullptr);
    }
    if (fd < 0) return fd;
    // Each answer goes out as it is written, pieces apart.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // The descriptor does not block: a device clear of the session's serial
  // line flushes what it wrote and this side has not read yet, even after
  // poll() saw it.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

bool SoakInstrument::SendDue(int fd) {
  const Clock::time_point now = Clock::now();
  while (!answers_.empty() && answers_.front().due <= now) {
    Answer& a = answers_.front();
    if (!Send(fd, a.pieces.front())) return false;
    a.pieces.pop_front();
    a.begun = true;
    if (!a.pieces.empty()) {
      a.due = now + std::chrono::milliseconds(a.gapMs);
      break;
    }
    const bool lineBehind = a.lineBehind;
    const long restartMs = a.restartMs;
    answers_.pop_front();
    if (lineBehind) {
      AwaitTakenIn(fd);
      LineBehindGone();
    }
    if (restartMs > 0) Restart(restartMs, "restarts in the middle of the block");
  }
  return true;
}

void SoakInstrument::Restart(long ms, std::string_view why) {
  if (std::any_of(answers_.begin(), answers_.end(), [](const Answer& a) { return a.lineBehind; })) LineBehindGone();
  answers_.clear();
  deafUntil_ = Clock::now() + std::chrono::milliseconds(ms);
  trail_->Add('>', "(" + std::string(why) + ": nothing heard or sent for " + std::to_string(ms) + " ms)");
}

void SoakInstrument::AwaitTakenIn(int fd) {
  if (!listening_) return;
  for (int queued = 1; !stop_ && ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;) poll(nullptr, 0, 1);
}

void SoakInstrument::PutLineBehind(std::string message) {
  std::lock_guard lock(behindMutex_);
  behindMessage_ = std::move(message);
}

void SoakInstrument::AwaitLineBehind() {
  std::unique_lock lock(behindMutex_);
  behindGone_.wait(lock, [&] { return behindMessage_.empty(); });
}

bool SoakInstrument::AnswersLineBehind(std::string_view message) {
  std::lock_guard lock(behindMutex_);
  return !behindMessage_.empty() && message == behindMessage_;
}

void SoakInstrument::LineBehindGone() {
  std::lock_guard lock(behindMutex_);
  behindMessage_.clear();
  behindGone_.notify_all();
}

bool SoakInstrument::Send(int fd, std::string_view bytes) {
  while (!bytes.empty() && !stop_) {
    // A socket raises no SIGPIPE at a session that went.
    const ssize_t n =
        listening_ ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 10);
      continue;
    }
    if (n <= 0) {
      trail_->Add('>', "(write failed: errno " + std::to_string(errno) + ")");
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void SoakInstrument::Hear(const std::string& message) {
  // A message not heard is answered never: the answer PutLineBehind waits
  // for is gone.
  auto unheard = [&] {
    if (AnswersLineBehind(message)) LineBehindGone();
  };
  if (Clock::now() < deafUntil_) {
    trail_->Add('<', message + " (not heard: restarting)");
    unheard();
    return;
  }
  trail_->Add('<', message);
  if (message.empty()) return;
  const bool faulty = faulty_;
  auto chance = [&](double odds) { return faulty && std::uniform_real_distribution<double>(0, 1)(draw_) < odds; };
  const long unit = std::max<long>(timeoutMs_, kLeastTimeoutMs);
  if (faults_.silentSpells && chance(kSilentOdds)) {
    Restart(unit * std::uniform_int_distribution<long>(kShortestSilenceUnits, kLongestSilenceUnits)(draw_),
            "silent, the message not heard");
    unheard();
    return;
  }
  if (faults_.lineEndFlips && chance(kLineEndFlipOdds)) {
    crLfNow_ = !crLfNow_;
    trail_->Add('>', crLfNow_ ? "(lines end CR LF from here on)" : "(lines end LF from here on)");
  }
  const std::string lineEnd = crLfNow_ ? "\r\n" : "\n";
  if (faulty && faults_.echo) {
    trail_->Add('>', message + lineEnd + " (echo)");
    answers_.push_back({Clock::now(), {message + lineEnd}, 0, false, false, false});
  }
  if (faulty && faults_.interrupted) {
    // A new message drops the answers not yet begun that wait for a read
    // (IEEE 488.2 -410, Query INTERRUPTED).
    std::erase_if(answers_, [&](const Answer& a) {
      if (!a.interruptible || a.begun) return false;
      trail_->Add('>', "(interrupted: " + a.pieces.front() + ")");
      if (a.lineBehind) LineBehindGone();
      return true;
    });
  }
  if (faults_.perLineSwitch && shownOneLine_ && chance(perLineNow_ ? kToOneLineOdds : kToPerLineOdds)) {
    perLineNow_ = !perLineNow_;
    trail_->Add('>', perLineNow_ ? "(one unit a line from here on)" : "(one line a message from here on)");
  }
  if (faults_.earlierAnswer && !opened_ && message == "*IDN?") {
    // What an earlier session's "*ESR?" was still owed comes after the
    // open's query went out, in front of its answer.
    trail_->Add('>', "0" + lineEnd + " (an earlier session's answer)");
    answers_.push_back({Clock::now(), {"0" + lineEnd}, 0, false, false, false});
  }
  opened_ = opened_ || message == "*IDN?";
  bool getter = false, session = false;
  const bool perLine = faults_.perLine || (faulty && perLineNow_);
  std::string text = Respond(message, perLine, lineEnd, &getter, &session);
  if (text.empty()) return;
  shownOneLine_ = shownOneLine_ || (session && !perLine && text.find(';') != std::string::npos);
  const bool lineBehind = AnswersLineBehind(message);
  if (faults_.dropped && chance(kDroppedOdds)) {
    trail_->Add('>', "(dropped: " + text + ")");
    if (lineBehind) LineBehindGone();
    return;
  }
  // In front of a number's answer only: a text getter ("RES?") reads any
  // line as its answer, which no session can tell from it.
  const bool numberGetter = getter && message != kCountedQueries[kResult];
  if (numberGetter && faults_.unaskedFront && chance(kUnaskedOdds)) {
    // At once, with the answer 2 ms behind it: a tester that answers in
    // milliseconds, to calls back to back.
    const Clock::time_point now = Clock::now();
    trail_->Add('>', "READY" + lineEnd + " (nobody asked)");
    answers_.push_back({answers_.empty() ? now : std::max(now, answers_.back().due), {"READY" + lineEnd}, 0, false,
                        false, false});
  }
  Answer answer{Clock::now() + (numberGetter && faults_.unaskedFront ? kFrontGap : Clock::duration()), {}, 0, false,
                false, lineBehind};
  std::string note;
  const bool block = text.front() == '#';
  if ((faults_.late && chance(kLateOdds)) || (block && chance(kLateBlockOdds))) {
    const long ms = std::uniform_int_distribution<long>(1, 3 * unit)(draw_);
    answer.due += std::chrono::milliseconds(ms);
    note += ", late " + std::to_string(ms) + " ms";
  }
  if (message.starts_with("LATE? ")) {
    const long ms = std::uniform_int_distribution<long>(kLateQueryUnits[0] * unit, kLateQueryUnits[1] * unit)(draw_);
    answer.due += std::chrono::milliseconds(ms);
    note += ", late " + std::to_string(ms) + " ms, as always";
  }
  if (session && faults_.slowIdentity && faulty) {
    const long ms = std::uniform_int_distribution<long>(kSlowIdentityUnits[0] * unit, kSlowIdentityUnits[1] * unit)(draw_);
    answer.due += std::chrono::milliseconds(ms);
    note += ", the session's query answered " + std::to_string(ms) + " ms late";
  }
  answer.interruptible = faults_.interrupted && chance(kInterruptibleOdds);
  const bool unasked = (getter && faults_.unaskedReply) || (session && faults_.unaskedAnswer);
  if (lineBehind || (unasked && chance(kUnaskedOdds))) {
    // Right behind the answer, in the same write.
    text += std::to_string(std::uniform_int_distribution<int>(1, 99)(draw_)) + ".5" + lineEnd;
    note += ", with a line nobody asked for";
    answer.pieces.push_back(text);
  } else if (faults_.cutBlocks && message == "DUMP?" && chance(kCutOdds)) {
    // The header and part of the data, then a restart.
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, text.size() - 2)(draw_);
    answer.pieces.push_back(text.substr(0, cut));
    answer.restartMs = unit * std::uniform_int_distribution<long>(1, kLongestRestartUnits)(draw_);
    note += ", cut after " + std::to_string(cut) + " bytes by a restart";
  } else if (faults_.pieces && chance(kPiecesOdds)) {
    static constexpr std::size_t kLongest[] = {1, 3, 10};
    const std::size_t longest = kLongest[std::uniform_int_distribution<std::size_t>(0, 2)(draw_)];
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, longest)(draw_);
      answer.pieces.push_back(text.substr(at, n));
      at += n;
    }
    answer.gapMs = std::uniform_int_distribution<int>(0, 2)(draw_);
    if (answer.pieces.size() > 1) note += ", in " + std::to_string(answer.pieces.size()) + " pieces";
  } else {
    answer.pieces.push_back(text);
  }
  // In order: none before the one ahead of it.
  if (!answers_.empty()) answer.due = std::max(answer.due, answers_.back().due);
  trail_->Add('>', text + (note.empty() ? "" : " (" + note.substr(2) + ")"));
  answers_.push_back(std::move(answer));
}

std::string SoakInstrument::Respond(std::string_view message, bool perLine, std::string_view lineEnd, bool* getter,
                                   bool* session) {
  std::vector<std::string> parts;
  bool indefinite = false;
  int units = 0;
  bool counted = false;
  bool sessions = true;  // all its units are the upper-case common queries
  for (std::string_view rest = message; !rest.empty();) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view unit = Trimmed(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    ++units;
    const bool query = unit.find('?') != std::string_view::npos;
    if (!query) continue;
    if (indefinite) break;  // -440: nothing after "*IDN?" is answered
    const std::size_t space = unit.find(' ');
    const std::string_view header = unit.substr(0, space);
    counted = false;
    for (int c = 0; c < kCounted; ++c) {
      if (header == kCountedQueries[c] && space == std::string_view::npos) {
        const long n = ++counts_[c];
        parts.push_back(c == kResult ? FalseHeader("LOT", n) : std::to_string(n));
        counted = true;
      }
    }
    const std::string_view argument = space == std::string_view::npos ? "" : Trimmed(unit.substr(space));
    if ((header == "TAG?" || header == "LATE?") && !argument.empty()) {
      parts.emplace_back(argument);
    } else if (header == "BLOCK?" && !argument.empty()) {
      parts.push_back(TaggedBlock(argument));
    } else if (header == "NOTE?" && !argument.empty()) {
      parts.push_back(FalseHeader("SN", std::atol(std::string(argument).c_str())));
    } else if (std::string file = FileBlock(unit); !file.empty()) {
      parts.push_back(std::move(file));
    } else if (EqualsIgnoreAsciiCase(unit, "*IDN?")) {
      parts.emplace_back(kSoakIdentity);
      indefinite = true;
      sessions = sessions && unit == "*IDN?";
    } else if (EqualsIgnoreAsciiCase(unit, "*STB?")) {
      parts.emplace_back(faults_.blankStatus && unit == "*STB?" ? " 0" : "0");
      sessions = sessions && unit == "*STB?";
    } else {
      sessions = false;
    }
  }
  *getter = counted && units == 1;
  *session = sessions && indefinite;
  // The answer to the session's query, padded.
  const bool padded = *session && faults_.blankAnswer && !perLine && parts.size() > 1;
  const std::string parting =
      padded ? kPaddedPartings[std::uniform_int_distribution<std::size_t>(0, std::size(kPaddedPartings) - 1)(draw_)]
             : ";";
  if (padded) parts.back() += kPaddedEnds[std::uniform_int_distribution<std::size_t>(0, std::size(kPaddedEnds) - 1)(draw_)];
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty() && !perLine) text += parting;
    text += part;
    if (perLine) text += lineEnd;
  }
  if (!text.empty() && !perLine) text += lineEnd;
  return text;
}

}  // namespace mezt48::soak
