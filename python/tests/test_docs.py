"""Every public name is documented, and the examples in the documentation
do what they say."""

import doctest
import inspect
import pydoc
import types
import unittest

import quorvane_ffi as qv
from quorvane_ffi import __main__ as main_module
from quorvane_ffi import api, errors, handles, native

PUBLIC_MODULES = [qv, native, api, errors, handles, main_module]


def public_names(namespace):
    names = getattr(namespace, "__all__", None)
    if names is None:
        names = [n for n in vars(namespace) if not n.startswith("_")]
    return names


def documented(obj):
    return bool((inspect.getdoc(obj) or "").strip())


def undocumented():
    """'module.name' or 'module.Class.member' of every public function,
    class, method and property without a docstring of its own."""
    missing = []
    for module in PUBLIC_MODULES:
        for name in public_names(module):
            obj = getattr(module, name)
            if isinstance(obj, types.ModuleType):
                if not documented(obj):
                    missing.append(obj.__name__)
                continue
            if not (inspect.isclass(obj) or inspect.isfunction(obj)):
                continue  # constants and type aliases (documented by #: comments)
            if getattr(obj, "__module__", "").split(".")[0] != "quorvane_ffi":
                continue  # re-exported from elsewhere (ctypes, typing)
            where = "%s.%s" % (module.__name__, name)
            if not documented(obj):
                missing.append(where)
            if inspect.isclass(obj):
                for member_name, member in vars(obj).items():
                    if member_name.startswith("_"):
                        continue
                    if isinstance(member, (staticmethod, classmethod)):
                        member = member.__func__
                    if inspect.isfunction(member) or isinstance(member, property):
                        if not documented(member):
                            missing.append("%s.%s" % (where, member_name))
    return sorted(set(missing))


class PublicNames(unittest.TestCase):
    def test_every_public_attribute_is_exported_by_name(self):
        # Type checkers see only what __all__ names.
        public = {name for name in vars(qv) if not name.startswith("_")}
        self.assertEqual(public, set(qv.__all__) - {"__version__"})

    def test_the_typed_user_program_runs(self):
        import typed_user  # beside this file; mypy --strict checks it in CI

        values, _ = typed_user.ladders()
        self.assertIn(5.0, values)
        self.assertEqual(typed_user.coverage()["counts"], [2, 3])
        summary, _ = typed_user.events_and_promotions()
        self.assertEqual(summary.payloads, [7, 8])
        self.assertIn("2 invalid tier at index 0: epsilon must be < delta", typed_user.failures())
        self.assertIn(qv.library_path(), typed_user.packaging())


class Docstrings(unittest.TestCase):
    def test_no_public_name_lacks_a_docstring(self):
        self.assertEqual(undocumented(), [])

    def test_help_of_a_handle_class_reads_as_documentation(self):
        text = pydoc.render_doc(qv.CoverageMeter, renderer=pydoc.plaintext)
        for expected in ["How much of a space a stream of states has covered",
                         "observe_many(self, states:", "Args:", "Returns:", "Raises:",
                         "counts(self) -> List[int]", "save(self) -> bytes",
                         "unique_representatives"]:
            self.assertIn(expected, text)
        self.assertNotIn("_observe_into", text)  # private helpers stay out of view

    def test_the_examples_in_the_docstrings_give_what_they_show(self):
        finder = doctest.DocTestFinder(exclude_empty=True)
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        examples = 0
        for module in PUBLIC_MODULES:
            for test in finder.find(module, globs={"qv": qv}):
                examples += len(test.examples)
                runner.run(test)
        self.assertGreater(examples, 0)
        self.assertEqual(runner.summarize(verbose=False).failed, 0)


if __name__ == "__main__":
    unittest.main()
