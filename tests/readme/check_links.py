"""The relative links between README.md and the pages of docs/.

Every link of README.md and of docs/**/*.md that is no URL must name a file
or folder that exists, and where it names a heading (#anchor), a heading of
that page: its anchor made as GitHub makes it (the heading's text in lower
case, its links and code marks taken to their text, every character that is
no letter, digit, blank, '-' or '_' dropped, blanks made '-', a second
heading of the same anchor given "-1", a third "-2", ...). Every page of
docs/ (five at least) must be reached by a link of README.md, but for the
pages of docs/reference/, the reference of the C interface, which
docs/c-interface.md must reach, directly or through the reference's own
pages. Links inside code blocks and code spans are no links.

A code block whose fence names a file of the repository after its language
("```cpp from examples/hipot.cpp") shows a part of that file: its lines must
stand in the file as they are, one after another, so that the part shown
never drifts from the program the suite builds and runs.

README.md is a guide of at most 500 lines: what a page of docs/ or a file
of examples/ holds, it links.

  python3 check_links.py SOURCE_DIR
"""
import os
import re
import sys

FENCE = re.compile(r"^(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(([^()\s]*)\)")
URL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
README_MOST_LINES = 500
# The fence of a block that shows a part of a file: the file's path.
EXCERPT = re.compile(r"^```[\w+-]+ from (\S+)\s*$")
# A code span, which ends within its paragraph.
CODE_SPAN = re.compile(r"`(?:[^`\n]|\n(?![ \t]*\n))*`")


def without_code_blocks(text):
    """The text with the lines of its fenced code blocks blank."""
    lines, fenced = [], False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
        lines.append("" if fenced or FENCE.match(line) else line)
    return "\n".join(lines)


def prose(text):
    """The text without its code blocks and code spans (a span's line ends kept)."""
    return CODE_SPAN.sub(lambda m: "\n" * m.group(0).count("\n"), without_code_blocks(text))


def excerpts(text):
    """The blocks of a page whose fence names a file: (line of the fence, path, text)."""
    found, fence, block = [], None, None
    for number, line in enumerate(text.split("\n"), 1):
        if fence is None:
            if FENCE.match(line):
                fence = line[:3]
                match = EXCERPT.match(line)
                block = (number, match.group(1), []) if match else None
        elif line.strip() == fence:
            if block:
                found.append((block[0], block[1], "\n".join(block[2]) + "\n"))
            fence = block = None
        elif block:
            block[2].append(line)
    return found


def anchors(text):
    """The anchors GitHub gives the headings of a page."""
    seen, found = {}, set()
    for line in without_code_blocks(text).split("\n"):
        match = HEADING.match(line)
        if not match:
            continue
        title = LINK.sub(lambda m: m.group(1), match.group(2)).replace("`", "")
        anchor = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        found.add(anchor if count == 0 else "%s-%d" % (anchor, count))
    return found


def main():
    root = os.path.abspath(sys.argv[1])
    pages = [os.path.join(root, "README.md")]
    for folder, _, files in sorted(os.walk(os.path.join(root, "docs"))):
        pages += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".md")]
    texts = {}
    for page in pages:
        with open(page, encoding="utf-8") as f:
            texts[page] = f.read()
    faults, links = [], 0
    linked = {}  # the pages each page links to
    for page in pages:
        text = texts[page]
        name = os.path.relpath(page, root)
        body = prose(text)
        for match in LINK.finditer(body):
            target = match.group(2)
            if not target or URL.match(target):
                continue
            links += 1
            line = body.count("\n", 0, match.start()) + 1
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(resolved):
                faults.append("%s:%d: %s names %s, which does not exist" % (name, line, target, path))
                continue
            linked.setdefault(page, set()).add(resolved)
            if anchor:
                if not (resolved.endswith(".md") and os.path.isfile(resolved)):
                    faults.append("%s:%d: %s names a heading of %s, which is no page" % (name, line, target, path))
                    continue
                if resolved not in texts:
                    with open(resolved, encoding="utf-8") as f:
                        texts[resolved] = f.read()
                if anchor not in anchors(texts[resolved]):
                    faults.append("%s:%d: %s: %s has no heading whose anchor is #%s" % (
                        name, line, target, os.path.relpath(resolved, root), anchor))
    shown = 0
    for page in pages:
        name = os.path.relpath(page, root)
        for line, path, part in excerpts(texts[page]):
            shown += 1
            try:
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    whole = f.read()
            except OSError as error:
                faults.append("%s:%d: the block shows a part of %s, which cannot be read: %s" % (
                    name, line, path, error.strerror))
                continue
            if ("\n" + part) not in ("\n" + whole):
                faults.append("%s:%d: the block is no part of %s as it stands (its lines, one after another)" % (
                    name, line, path))
    reference = os.path.join(root, "docs", "reference") + os.sep
    index = os.path.join(root, "docs", "c-interface.md")
    from_index, todo = set(), [index]
    while todo:
        for target in linked.get(todo.pop(), ()):
            if target.startswith(reference) and target not in from_index:
                from_index.add(target)
                todo.append(target)
    reached = linked.get(pages[0], set())
    for page in pages[1:]:
        if page.startswith(reference):
            if page not in from_index:
                faults.append("docs/c-interface.md does not reach %s (directly or through docs/reference/)" % os.path.relpath(page, root))
        elif page not in reached:
            faults.append("README.md has no link to %s" % os.path.relpath(page, root))
    readme_lines = texts[pages[0]].count("\n")
    if readme_lines > README_MOST_LINES:
        faults.append("README.md has %d lines, more than %d" % (readme_lines, README_MOST_LINES))
    if len(pages) < 6:
        faults.append("docs/ has %d pages, fewer than five" % (len(pages) - 1))
    for fault in faults:
        print(fault)
    print("%d relative links and %d parts of files shown in %d pages, %d faults" % (
        links, shown, len(pages), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
