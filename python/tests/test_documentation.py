"""What an editor and help() show: the stubs match the module, and say what it does."""

import ast
import re
import inspect
import pydoc
from pathlib import Path

import tovrik

STUBS = Path(tovrik.__file__).with_name("__init__.pyi")


def stub_classes():
    """Each public class of the stubs, with the names of its methods and
    attributes, and each function (with no members)."""
    classes = {}
    for node in ast.parse(STUBS.read_text()).body:
        if getattr(node, "name", "_").startswith("_"):
            continue  # the stubs' own helpers, such as a Protocol
        if isinstance(node, ast.FunctionDef):
            classes[node.name] = set()
        elif isinstance(node, ast.ClassDef):
            classes[node.name] = {item.name if isinstance(item, ast.FunctionDef) else item.target.id
                                  for item in node.body
                                  if isinstance(item, (ast.FunctionDef, ast.AnnAssign))}
    return classes


def public_names(cls):
    if not isinstance(cls, type):
        return set()  # a function
    own = set()
    for klass in cls.__mro__:
        if klass.__module__.startswith("tovrik"):
            own |= {name for name in vars(klass) if not name.startswith("_")}
    return own


def test_the_stubs_name_every_public_class_and_member():
    stubs = stub_classes()
    assert set(stubs) == set(tovrik.__all__)
    for name in tovrik.__all__:
        runtime = getattr(tovrik, name)
        stubbed = {member for member in stubs[name] if not member.startswith("_")}
        assert stubbed >= public_names(runtime), name
        for member in stubbed - {"subject", "reason", "name", "refused"}:  # set per instance
            assert hasattr(runtime, member), f"{name}.{member}"


def test_help_shows_a_documented_api():
    text = pydoc.render_doc(tovrik, renderer=pydoc.plaintext)
    assert "with tovrik.Archive(" in text and "RefusedError" in text
    for name in tovrik.__all__:
        runtime = getattr(tovrik, name)
        assert inspect.getdoc(runtime), name
        for member in public_names(runtime):
            assert inspect.getdoc(getattr(runtime, member)), f"{name}.{member}"


def test_the_version_is_the_projects():
    cmake = (Path(__file__).parent.parent.parent / "CMakeLists.txt").read_text()
    assert tovrik.__version__ == re.search(r"project\(tovrik VERSION ([0-9.]+)", cmake).group(1)
