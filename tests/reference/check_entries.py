"""The reference of the C interface tells what its pages promise, read from
the generated headers rather than from the rows its program reads.

Every function and every attribute ID that mezt48.h declares has exactly
one entry in docs/reference (a "###" heading that names it, on a page
other than the indexes), and the index links each of them. Every entry
links the failures of every call and says in its own words, not the
code's, what goes out; the entry of every typed attribute export names the
command's header ("header `...`") unless it says that nothing is sent, and
where the COM property (MelcaroZt48.h) is an enumeration it lists every
value of that enumeration (MelcaroZt48Enums.h), each with its keyword or
with what happens to a value that has none.

  python3 check_entries.py GENERATED_INCLUDE_DIR PAGES_DIR
"""
import os
import re
import sys

DECLARATION = re.compile(r"^MEZT48_C_API ViStatus (mezt48_\w+)\(")
ATTRIBUTE_ID = re.compile(r"^#define (MEZT48_ATTR_\w+) \d+$")
# The comment above a typed export's declarations.
EXPORT_COMMENT = re.compile(r"^/\* (\w+)::(\w+) \((MEZT48_ATTR_\w+), \d+\): ")
STRUCT = re.compile(r"^struct (\w+) : \w+ \{")
PROPERTY = re.compile(r"virtual HRESULT (?:get|put)_(\w+)\((\w+)\*? Val\)")
ENUM = re.compile(r"^typedef MELCAROZT48_ENUM\((\w+)\) \{")
ENUM_VALUE = re.compile(r"^  (\w+) = -?\d+,$")
HEADING = re.compile(r"### (.*)")
FAILURES = "- Failures: as [every call](README.md#failures)"
# The words of the code that a user of the C interface does not see.
CODE_WORDS = re.compile(r"\b(rows?|hooks?|own code)\b")
VALUE_LINE = "  - `%s` ("


def lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def main():
    include, pages_dir = sys.argv[1], sys.argv[2]
    header = lines(os.path.join(include, "mezt48.h"))
    functions, ids, exports = [], [], {}  # exports: name -> (interface, property)
    member = None
    for line in header:
        if EXPORT_COMMENT.match(line):
            member = EXPORT_COMMENT.match(line).groups()[:2]
            continue
        match = DECLARATION.match(line)
        if match:
            functions.append(match.group(1))
            if member:
                exports[match.group(1)] = member
            continue
        member = None
        match = ATTRIBUTE_ID.match(line)
        if match:
            ids.append(match.group(1))

    types, interface = {}, None
    for line in lines(os.path.join(include, "MelcaroZt48.h")):
        match = STRUCT.match(line)
        if match:
            interface = match.group(1)
        match = PROPERTY.search(line)
        if match and interface:
            types[(interface, match.group(1))] = match.group(2)
    enums, current = {}, None
    for line in lines(os.path.join(include, "MelcaroZt48Enums.h")):
        match = ENUM.match(line)
        if match:
            current = enums.setdefault(match.group(1), [])
        elif current is not None and ENUM_VALUE.match(line):
            current.append(ENUM_VALUE.match(line).group(1))
        elif line.startswith("}"):
            current = None

    entries = {}  # name -> list of entry texts
    index = ""
    faults = []
    for page in sorted(os.listdir(pages_dir)):
        if not page.endswith(".md"):
            continue
        text = "\n".join(lines(os.path.join(pages_dir, page)))
        body = text.split("\n", 1)[1]  # the banner names the program and its rows
        for line in body.split("\n"):
            if CODE_WORDS.search(line):
                faults.append("%s says '%s' in: %s" % (page, CODE_WORDS.search(line).group(1), line))
        if page == "README.md":
            index = text
            continue
        for block in re.split(r"\n(?=### )", text):
            match = HEADING.match(block)
            if not match:
                continue
            names = set(re.findall(r"`((?:mezt48_|MEZT48_ATTR_)\w+)`", match.group(1)))
            attribute = re.search(r"^- Attribute: `(MEZT48_ATTR_\w+)`", block, re.M)
            if attribute:
                names.add(attribute.group(1))
            for name in names:
                entries.setdefault(name, []).append(block)

    for name in functions + ids:
        found = entries.get(name, [])
        if len(found) != 1:
            faults.append("%s has %d entries in %s" % (name, len(found), pages_dir))
        elif FAILURES not in found[0]:
            faults.append("the entry of %s does not link the failures of every call" % name)
        if "[`%s`](" % name not in index:
            faults.append("the index (README.md) does not link %s" % name)
    for name, (interface, prop) in sorted(exports.items()):
        found = entries.get(name, [])
        if len(found) != 1:
            continue
        entry = found[0]
        if "nothing is sent" not in entry and not re.search(r"headers? `[^`]+`", entry):
            faults.append("the entry of %s names no command's header" % name)
        enum = types.get((interface, prop))
        if enum in enums:
            for value in enums[enum]:
                at = entry.find(VALUE_LINE % value)
                rest = entry[at + len(VALUE_LINE % value):].split("\n", 1)[0] if at >= 0 else ""
                if not re.search(r"\): (`[^`]+`|no keyword: |an empty keyword: )", "(" + rest):
                    faults.append("the entry of %s gives no keyword for %s (%s)" % (name, value, enum))
        elif not enum:
            faults.append("MelcaroZt48.h declares no property %s::%s of %s" % (interface, prop, name))
    for fault in faults:
        print(fault)
    print("%d functions, %d attribute IDs, %d typed exports: %d faults" % (
        len(functions), len(ids), len(exports), len(faults)))
    return 1 if faults or not exports else 0


if __name__ == "__main__":
    sys.exit(main())
