"""Sphinx configuration of the quorvane_ffi site. Built by the docs target
(cmake --workflow --preset docs), which sets QV_DOXYGEN_XML to Doxygen's
XML, QV_FIGURE_DIR to the figures drawn from the library and PYTHONPATH to
the staged Python package."""
import os
import pathlib

here = pathlib.Path(__file__).resolve().parent
root = here.parent

project = "quorvane_ffi"
author = "the quorvane_ffi developers"
copyright = "the quorvane_ffi developers, MIT licence"
release = version = os.environ.get("QV_VERSION", "")

extensions = [
    "breathe",
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.graphviz",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
# Everything under docs/ that is not a page: the build tree of the docs
# preset, the tools and tests of the build, the generated figures' source.
exclude_patterns = ["build", "tools", "tests", "_generated/*.py", "Thumbs.db", ".DS_Store"]
myst_heading_anchors = 3
myst_enable_extensions = ["colon_fence"]

# The C reference: Doxygen's XML of the public headers, in the C domain.
breathe_projects = {"quorvane_ffi": os.environ.get("QV_DOXYGEN_XML", str(root / "build/docs/doxygen/xml"))}
breathe_default_project = "quorvane_ffi"
breathe_domain_by_extension = {"h": "c"}
breathe_default_members = ("members",)
breathe_show_include = False

# The Python reference.
autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "show-inheritance": True}
autodoc_typehints = "description"

html_theme = "alabaster"
html_title = "quorvane_ffi %s" % release
html_theme_options = {
    "description": "Multi-scale distances, coverage, event logs and promotion counters behind a flat C interface",
    "fixed_sidebar": True,
    "page_width": "1100px",
    "sidebar_width": "240px",
}
html_sidebars = {"**": ["about.html", "navigation.html", "searchbox.html"]}
# The figures of the Concepts page, drawn by tools/figures.py at build time,
# are served from _static/.
html_static_path = ["_static"] + ([os.environ["QV_FIGURE_DIR"]] if os.environ.get("QV_FIGURE_DIR") else [])
html_css_files = ["qv.css"]
graphviz_output_format = "svg"

CHANGELOG = root / "CHANGELOG.md"


# The pages the index lists by name; any other Markdown page at the top of
# docs/ (added by another part of the project) goes under "Project".
KNOWN = {"concepts", "changelog", "snapshot-format"}


def _changelog(app, docname, source):
    """The changelog page shows CHANGELOG.md of the project root when there
    is one, else the placeholder text of changelog.md. The index lists the
    Markdown pages of docs/ that it does not name."""
    if docname == "changelog" and CHANGELOG.is_file():
        source[0] = CHANGELOG.read_text(encoding="utf-8")
    if docname == "index":
        extra = sorted(p.stem for p in here.glob("*.md") if p.stem not in KNOWN)
        source[0] = source[0].replace("   changelog\n", "".join(
            "   %s\n" % name for name in ["changelog"] + extra), 1)


def _plain_docstring(app, what, name, obj, options, lines):
    """A docstring that is not valid reStructuredText (plain text with an
    indented example, a literal |x|) is shown as it is written, preformatted,
    instead of failing the build; valid ones pass unchanged."""
    if not lines:
        return
    import docutils.core
    import docutils.utils

    text = "\n".join(lines)
    try:
        docutils.core.publish_doctree(text, settings_overrides={
            "report_level": 5, "halt_level": 2, "warning_stream": False})
    except docutils.utils.SystemMessage:
        lines[:] = ["::", ""] + ["    " + line for line in text.splitlines()] + [""]
    except Exception:
        pass


def setup(app):
    app.connect("source-read", _changelog)
    app.connect("autodoc-process-docstring", _plain_docstring)
