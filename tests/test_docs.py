"""The README's code and the scripts of examples/: documentation that users copy, run as it
stands. Every Python block of the README runs in a namespace of its own (from a temporary
folder), and where a comment states a value exactly, the block must give that value: a
comment line holding a dict that the block prints, or an expression's comment that begins with
a Python literal (`k.inversion_candidate_count()  # 71280`, `...  # False: no shear ...`)."""
import ast
import io
import math
import os
import re
import shlex
import subprocess
import sys
import tokenize
from pathlib import Path

import pytest

from helpers import python_env

ROOT = Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))


def fenced_blocks():
    """(section, language, number of the first line, text) of every fenced block of the README;
    the section is the heading above the block, or the function's name where the heading is
    the function's signature."""
    blocks, section, fence = [], "", None
    for number, line in enumerate(README.read_text(encoding="utf-8").splitlines(), 1):
        if fence is not None:
            if line.startswith("```"):
                blocks.append((section, fence[0], fence[1], "".join(fence[2])))
                fence = None
            else:
                fence[2].append(line + "\n")
        elif line.startswith("```"):
            fence = (line[3:].strip(), number + 1, [])
        elif line.startswith("#"):
            title = line.lstrip("#").strip()
            function = re.match(r"`(\w+)\(", title)
            section = function.group(1) if function else re.sub(r"\W+", "_", title).strip("_")
    assert fence is None, "a block of the README is not closed"
    return blocks


def python_blocks():
    params, seen = [], {}
    for section, language, first_line, text in fenced_blocks():
        if language == "python":
            seen[section] = seen.get(section, 0) + 1
            name = section if seen[section] == 1 else f"{section}-{seen[section]}"
            params.append(pytest.param(first_line, text, id=name))
    return params


def literal_prefix(comment):
    """The Python literal a comment states, whole or before a colon ("# 0.4: the nearest step"),
    as (True, value); (False, None) when it states none."""
    text = comment.lstrip("#").strip()
    for end in [len(text)] + [m.start() for m in re.finditer(":", text)]:
        try:
            return True, ast.literal_eval(text[:end])
        except Exception:  # not a literal: a syntax error, a name, ...
            continue
    return False, None


def same(got, stated):
    """Whether a value is the one a comment states: the same structure, numbers equal to within
    rounding (the last bits of some results can differ between machines)."""
    if hasattr(got, "tolist"):  # NumPy arrays and scalars
        got = got.tolist()
    if stated is None or isinstance(stated, (bool, str)):
        return type(got) is type(stated) and got == stated
    if isinstance(stated, (int, float)):
        return (isinstance(got, (int, float)) and not isinstance(got, bool)
                and math.isclose(got, stated, rel_tol=1e-12, abs_tol=1e-12))
    if isinstance(stated, dict):
        return (isinstance(got, dict) and list(got) == list(stated)
                and all(same(got[key], stated[key]) for key in stated))
    if isinstance(stated, (list, tuple)):
        return (isinstance(got, (list, tuple)) and len(got) == len(stated)
                and all(same(g, s) for g, s in zip(got, stated)))
    raise AssertionError(f"no comparison for a stated {type(stated).__name__}")


def comments_of(text, first_line):
    """The comments of a block by README line: (comments after code, whole-line comments)."""
    trailing, whole = {}, {}
    code_lines = set()
    for token in tokenize.generate_tokens(io.StringIO(text).readline):
        line = token.start[0] + first_line - 1
        if token.type == tokenize.COMMENT:
            (trailing if line in code_lines else whole)[line] = token.string
        elif token.type not in (tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT,
                                tokenize.ENDMARKER):
            code_lines.update(range(line, token.end[0] + first_line))
    return trailing, whole


@pytest.mark.parametrize("first_line, text", python_blocks())
def test_readme_python_block(first_line, text, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    trailing, whole = comments_of(text, first_line)
    tree = ast.parse(text, filename=str(README))
    ast.increment_lineno(tree, first_line - 1)
    namespace = {"__name__": "__main__"}
    wrong = []
    for statement in tree.body:
        states, value = literal_prefix(trailing.get(statement.end_lineno, ""))
        if not (states and isinstance(statement, ast.Expr)):
            exec(compile(ast.Module([statement], type_ignores=[]), str(README), "exec"),
                 namespace)
            continue
        # The value of the expression, or of what it prints.
        expression = statement.value
        printed = (isinstance(expression, ast.Call) and isinstance(expression.func, ast.Name)
                   and expression.func.id == "print" and len(expression.args) == 1
                   and not expression.keywords)
        if printed:
            expression = expression.args[0]
        got = eval(compile(ast.Expression(expression), str(README), "eval"), namespace)
        if printed:
            print(got)
        if not same(got, value):
            wrong.append(f"README.md:{statement.end_lineno}: {got!r}, stated {value!r}")
    # Dicts written as whole-line comments are what the block prints, in that order.
    stated = [value for states, value in map(literal_prefix, (c for _, c in sorted(whole.items())))
              if states and isinstance(value, dict)]
    if stated:
        out = capsys.readouterr().out
        printed = [ast.literal_eval(line) for line in out.splitlines() if line.startswith("{")]
        if not same(printed, stated):
            wrong.append(f"printed {printed!r}, stated {stated!r}")
    assert not wrong, "\n".join(wrong)


def test_the_first_commands_name_files_that_exist():
    # Install and run the example; run every test.
    _, _, first_line, text = fenced_blocks()[0]
    commands = [line for line in text.splitlines() if line.strip()]
    assert len(commands) >= 2, text
    named = []
    for command in commands[:2]:
        for segment in command.split("&&"):
            words = shlex.split(segment)
            for word in words:
                if word == ".":  # pip installs the project in this folder
                    named.append(word)
                    assert (ROOT / "pyproject.toml").is_file()
                elif "/" in word:
                    named.append(word)
                    assert (ROOT / word).is_file(), f"README.md:{first_line}: no file {word}"
                    if word == words[0]:  # run as a program
                        assert os.access(ROOT / word, os.X_OK), f"{word} is not executable"
    assert len(named) >= 2, commands


@pytest.mark.parametrize("script", EXAMPLES, ids=[path.name for path in EXAMPLES])
def test_example_runs(script, tmp_path):
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=python_env(),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip(), "the example printed nothing"
