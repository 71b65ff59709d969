#!/usr/bin/env python3
"""Writes the manual pages from Doxygen's XML: one page in section 3 per
exported function (man 3 qv_tier_new) and the overview quorvane_ffi(3).

usage: man_pages.py DOXYGEN_XML_DIR OUT_DIR VERSION

Every page has NAME, SYNOPSIS, DESCRIPTION, PARAMETERS, RETURN VALUE and,
where the header gives them, CHECKS IN ORDER, WRITES ON FAILURE and
OVERLAP, then SEE ALSO with the other functions of the same group."""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

xml_dir = pathlib.Path(sys.argv[1])
out_dir = pathlib.Path(sys.argv[2])
version = sys.argv[3]
TITLE = "quorvane_ffi"
HEADER = '.TH "{name}" 3 "" "quorvane_ffi {version}" "quorvane_ffi manual"\n'


def esc(text):
    """Plain text for roff: backslashes and hyphens escaped, no line
    starting with a control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def inline(node):
    """The text of a paragraph's inline content, with code in bold."""
    parts = [esc(node.text or "")]
    for child in node:
        if child.tag in ("itemizedlist", "orderedlist", "simplesect", "parameterlist"):
            pass  # block content, rendered by blocks()
        elif child.tag in ("computeroutput", "ref", "bold"):
            parts.append("\\fB" + inline(child) + "\\fR")
        elif child.tag in ("emphasis",):
            parts.append("\\fI" + inline(child) + "\\fR")
        elif child.tag == "linebreak":
            parts.append("\n.br\n")
        else:
            parts.append(inline(child))
        parts.append(esc(child.tail or ""))
    return "".join(parts)


def fill(text):
    """Collapses white space and keeps control characters off line starts."""
    lines = []
    for line in re.sub(r"[ \t]*\n[ \t]*", "\n", text).split("\n"):
        line = re.sub(r"\s+", " ", line).strip()
        if not line:
            continue
        if line[0] in ".'" and not line.startswith(".br"):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def blocks(node, depth=0):
    """roff for a description: paragraphs, lists (nested by indentation)."""
    out = []
    for para in node.findall("para"):
        text = fill(inline(para))
        if text:
            out.append(".PP\n" + text if depth == 0 else text)
        for child in para:
            if child.tag in ("itemizedlist", "orderedlist"):
                out.append(items(child, depth))
    return "\n".join(out)


def items(lst, depth):
    out = []
    if depth:
        out.append(".RS")
    for n, item in enumerate(lst.findall("listitem"), 1):
        bullet = "\\(bu" if lst.tag == "itemizedlist" else "%d." % n
        out.append('.IP "%s" 3' % bullet)
        out.append(blocks(item, depth + 1))
    if depth:
        out.append(".RE")
    return "\n".join(out)


def detail_parts(member):
    """The detailed description split into its plain part and its sections
    (parameters, return, the @par sections by title)."""
    detail = member.find("detaileddescription")
    params, ret, sections, plain = [], None, [], ET.Element("detail")
    for para in detail.findall("para"):
        keep = ET.SubElement(plain, "para")
        keep.text = para.text
        for child in para:
            if child.tag == "parameterlist" and child.get("kind") == "param":
                for item in child.findall("parameteritem"):
                    name = item.find("parameternamelist/parametername")
                    params.append((name.text, name.get("direction"),
                                   item.find("parameterdescription")))
            elif child.tag == "simplesect" and child.get("kind") == "return":
                ret = child
            elif child.tag == "simplesect" and child.get("kind") == "par":
                sections.append((child.findtext("title"), child))
            else:
                keep.append(child)
    return plain, params, ret, sections


def signature(member):
    kind = member.get("kind")
    rtype = "".join(member.find("type").itertext()).strip()
    name = member.findtext("name")
    args = []
    for p in member.findall("param"):
        t = "".join(p.find("type").itertext()).strip()
        d = p.findtext("declname") or ""
        args.append((t, d))
    return kind, rtype, name, args


def synopsis(member):
    _, rtype, name, args = signature(member)
    sep = "" if rtype.endswith("*") else " "
    head = "%s%s%s(" % (rtype, sep, name)
    lines = [".nf", ".B #include <quorvane_ffi.h>", ".PP"]
    if not args or args == [("void", "")]:
        lines.append(".BI \"%s\" void \");\"" % esc(head))
    else:
        pad = " " * len(head)
        for i, (t, d) in enumerate(args):
            start = head if i == 0 else pad
            end = ");" if i == len(args) - 1 else ","
            tsep = "" if t.endswith("*") else " "
            lines.append('.BI "%s%s%s" %s "%s"' % (esc(start), esc(t), tsep, d, end))
    lines += [".fi", ".PP", "Link with \\fI\\-lquorvane_ffi\\fP (pkg\\-config quorvane_ffi)."]
    return "\n".join(lines)


def function_page(member, group_title, siblings):
    name = member.findtext("name")
    brief = fill(inline(member.find("briefdescription/para")))
    plain, params, ret, sections = detail_parts(member)
    out = [HEADER.format(name=name, version=version),
           ".SH NAME", "%s \\- %s" % (name, brief.replace("\n", " ")),
           ".SH SYNOPSIS", synopsis(member),
           ".SH DESCRIPTION", ".PP", brief]
    body = blocks(plain)
    if body:
        out.append(body)
    out.append(".PP\nPart of the group \\fI%s\\fP." % esc(group_title))
    if params:
        out.append(".SH PARAMETERS")
        for pname, direction, desc in params:
            tag = "[%s]" % direction if direction else ""
            out.append(".TP\n\\fI%s\\fP %s\n%s" % (esc(pname), tag,
                                                   blocks(desc, 1)))
    if ret is not None:
        out.append(".SH RETURN VALUE")
        out.append(blocks(ret))
    order = {"Checks in order": 0, "Writes on failure": 1, "Overlap": 2}
    for title, sect in sorted(sections, key=lambda s: order.get(s[0], 3)):
        out.append(".SH " + esc(title.upper()))
        out.append(blocks(sect))
    see = ["quorvane_ffi (3)"] + ["%s (3)" % s for s in siblings if s != name]
    out.append(".SH SEE ALSO\n.ad l\n.nh")
    out.append(",\n".join(".BR " + s for s in see))
    return "\n".join(out) + "\n"


def overview(groups, file_brief):
    out = [HEADER.format(name=TITLE, version=version),
           ".SH NAME", "quorvane_ffi \\- %s" % fill(inline(file_brief)).replace("\n", " "),
           ".SH SYNOPSIS", ".nf", ".B #include <quorvane_ffi.h>", ".fi", ".PP",
           "Link with \\fI\\-lquorvane_ffi\\fP (pkg\\-config quorvane_ffi, or the CMake "
           "package quorvane_ffi with the target \\fBquorvane_ffi::quorvane_ffi\\fP).",
           ".SH DESCRIPTION",
           ".PP",
           "Every exported function has a page of its own in section 3, listed below "
           "by group. The HTML reference, with the guides and the Python binding, is "
           "built from the same header (see the README)."]
    for title, brief, detail, functions in groups:
        out.append(".SH " + esc(title.upper()))
        out.append(".PP\n" + fill(inline(brief)))
        body = blocks(detail)
        if body:
            out.append(body)
        if functions:
            out.append(".PP\nFunctions:")
            for fname, fbrief in functions:
                out.append(".TP\n.BR %s (3)\n%s" % (fname, fbrief))
    return "\n".join(out) + "\n"


def main():
    index = ET.parse(xml_dir / "index.xml").getroot()
    out_dir.mkdir(parents=True, exist_ok=True)
    for old in out_dir.glob("*.3"):
        old.unlink()
    groups = []
    written = 0
    for compound in index.findall("compound[@kind='group']"):
        root = ET.parse(xml_dir / (compound.get("refid") + ".xml")).getroot()
        gdef = root.find("compounddef")
        title = gdef.findtext("title")
        functions = [m for m in gdef.iter("memberdef") if m.get("kind") == "function"]
        names = [m.findtext("name") for m in functions]
        for member in functions:
            page = function_page(member, title, names)
            (out_dir / (member.findtext("name") + ".3")).write_text(page)
            written += 1
        groups.append((title, gdef.find("briefdescription"), gdef.find("detaileddescription"),
                       [(m.findtext("name"), fill(inline(m.find("briefdescription/para"))))
                        for m in functions]))
    header = next(c for c in index.findall("compound[@kind='file']")
                  if c.findtext("name") == "quorvane_ffi.h")
    froot = ET.parse(xml_dir / (header.get("refid") + ".xml")).getroot()
    (out_dir / (TITLE + ".3")).write_text(
        overview(groups, froot.find("compounddef/briefdescription/para")))
    print("wrote %d function pages and %s.3 into %s" % (written, TITLE, out_dir))


main()
