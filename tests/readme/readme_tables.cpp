// The message table of docs/messages.md, made from the rows that define the
// messages (base/messages.def) and the statuses of the C interface
// (ivic/status.def), so that the table cannot say anything else than the
// driver does.
//
//   mezt48_readme_tables --check docs/messages.md   exit 1 when the table differs
//   mezt48_readme_tables --write docs/messages.md   writes the table into the file
//
// The table stands between the lines kBegin and kEnd of the page.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Builds the whole table as one string and compares it byte for byte with the block between two
// marker lines of the page named on the command line. The rows come from the two .def lists, which
// macros turn into constant arrays at compile time, so a changed message shows up only after a
// rebuild. Both modes share the path up to the comparison; after that --check reports the
// difference, and --write replaces the block and leaves the rest of the page alone. The exit code
// is 0 when the page matches or was written, 1 for a difference, missing markers or a failed
// write, and 2 for wrong usage or an unreadable page.
constexpr std::string_view kBegin =
    "<!-- message table: written by mezt48_readme_tables from base/messages.def and ivic/status.def -->\n";
// Both markers include their line feed, and the page is read in binary, so a page with CR LF line
// ends does not match them.
constexpr std::string_view kEnd = "<!-- end of the message table -->\n";

struct MessageRow {
  int id;
  const char* name;
  unsigned long hresult;
  unsigned long status;
  const char* text;
};
// The macro has to take all nine fields of a row, though the table uses only five. #Name keeps the
// identifier as text, which is what notes and statuses are matched by.
constexpr MessageRow kMessages[] = {
#define MEZT48_MESSAGE(id, Name, hr, status, inserts, op, stop, quotes, text) {id, #Name, hr, status, text},
#include "base/messages.def"
};

struct StatusRow {
  const char* name;
  unsigned long status;
  const char* text;
  bool own;  // raised by the C interface itself, no message
};
// Both kinds of row go into one array; which macro a row uses sets `own`.
constexpr StatusRow kStatuses[] = {
#define MEZT48_IVIC_STATUS(Name, status, text) {#Name, status, text, false},
#define MEZT48_IVIC_OWN_STATUS(Name, status, text) {#Name, status, text, true},
#include "ivic/status.def"
};

// What the rows cannot say of a message: a note after its text.
struct MessageNote {
  const char* name;
  const char* note;
};
// Matched by name alone: an entry whose name fits no message compiles and is simply not printed.
constexpr MessageNote kMessageNotes[] = {
    {"InstrumentStatus",
     "also where the status query \"*ESR?\" after a call failed, a time-out say, with a detail that says so"},
    {"IoTimeout", "never for a time-out that the connection reports, which is 0x80000000"},
};

std::string Hex(unsigned long value) {
  char text[16];
  // Pads to eight digits: 0x57 becomes "0x00000057", ten characters and the terminator.
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

std::string Quoted(std::string_view text) {
  if (text.empty()) return "(none)";
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

std::string NoteOf(std::string_view name) {
  for (const auto& n : kMessageNotes)
    if (name == n.name) return std::string(" (") + n.note + ")";
  return {};
}

const StatusRow* StatusOf(std::string_view name) {
  // Own rows are skipped because they stand for no message; Table() lists them separately. Null
  // means the message has no row in status.def.
  for (const auto& s : kStatuses)
    if (!s.own && name == s.name) return &s;
  return nullptr;
}

std::string Table() {
  std::ostringstream out;
  out << kBegin;
  out << "| # | name | HRESULT | C status | text (`mezt48_GetError`, after \"MelcaroZt48: \") | "
         "`mezt48_error_message`, where it differs |\n";
  out << "|---|---|---|---|---|---|\n";
  for (const auto& m : kMessages) {
    const StatusRow* s = StatusOf(m.name);
    // Filled only when the C interface words the message differently; with the same text, or no
    // status row, the cell stays empty.
    std::string cText = s && std::string_view(s->text) != m.text ? Quoted(s->text) : "";
    out << "| " << m.id << " | " << m.name << " | " << Hex(m.hresult) << " | " << Hex(m.status) << " | "
        << Quoted(m.text) << NoteOf(m.name) << " | " << cText << " |\n";
  }
  for (const auto& s : kStatuses) {
    if (!s.own) continue;
    out << "| | " << s.name << " | | " << Hex(s.status) << " | " << Quoted(s.text)
        << " (the C interface's own) | |\n";
  }
  // This row and the next have no source in the .def files. Change their wording here, since
  // --write overwrites an edit made in the page.
  out << "| | | E_OUTOFMEMORY (0x8007000E), VISA_E_ALLOC (0x8004003C) | 0xBFFA0056 | \"Could not allocate necessary "
         "memory.\" (memory running out in any part, the libraries below the driver included) | |\n";
  out << "| | | any other | 0x80000000 | the text of the component that failed, such as VISA's (every failure "
         "that VISA reports, a time-out or a lost connection, but that of the status query after a call, which is "
         "message 3), or the driver's that quotes a reply it could not read (\"The instrument's reply 'HIPOT' could "
         "not be read as a number.\") | \"\" (with success) |\n";
  out << kEnd;
  return out.str();
}

bool Read(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  // A file that cannot be opened leaves `in` failed. An empty file sets the failure on `s`
  // instead, so it counts as read and is then reported as having no table.
  return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
  // With a wrong number of arguments the mode is empty and fails the test below, so argv[2] is
  // used only when it exists.
  std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "--check" && mode != "--write") {
    std::cerr << "usage: mezt48_readme_tables --check|--write docs/messages.md\n";
    return 2;
  }
  std::string readme;
  if (!Read(argv[2], &readme)) {
    std::cerr << argv[2] << ": cannot read it\n";
    return 2;
  }
  std::size_t begin = readme.find(kBegin);
  // The end line is searched for from the begin line on, so one that stands earlier is not taken.
  // A missing begin line carries over as npos, and one test covers both.
  std::size_t end = begin == std::string::npos ? begin : readme.find(kEnd, begin);
  if (end == std::string::npos) {
    std::cerr << argv[2] << ": no message table (a line \"" << kBegin.substr(0, kBegin.size() - 1)
              << "\", the table and a line \"" << kEnd.substr(0, kEnd.size() - 1) << "\")\n";
    return 1;
  }
  // Moves past the end line, because the string from Table() contains both markers.
  end += kEnd.size();
  std::string table = Table();
  // In --write mode too, a page that is already right is not touched.
  if (readme.compare(begin, end - begin, table) == 0) return 0;
  if (mode == "--check") {
    std::cerr << argv[2] << ": the message table differs from the messages; write it with\n"
              << "  mezt48_readme_tables --write " << argv[2] << "\nThe table should read:\n"
              << table;
    return 1;
  }
  readme.replace(begin, end - begin, table);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << readme;
  // Closed before the test, so that an error in flushing the last buffered bytes is seen as well.
  out.close();
  if (!out) {
    std::cerr << argv[2] << ": cannot write it\n";
    return 1;
  }
  return 0;
}
