import os
import subprocess
import sys

import pytest

# Under AddressSanitizer a failed allocation aborts the process instead of raising, and fork()
# while other threads run can deadlock in its allocator: tests of those paths skip there.
SANITIZED = bool(os.environ.get("VOREL_SANITIZED"))
needs_real_allocator = pytest.mark.skipif(
    SANITIZED, reason="AddressSanitizer aborts on failed allocations and is not fork-safe")


@pytest.fixture(scope="session")
def k():
    """The `kernels` submodule of the extension."""
    import _vorel

    return _vorel.kernels


def run_python(code, threads=None, timeout=300, cwd_tests=False):
    """Runs `code` in a fresh interpreter (optionally with VOREL_NUM_THREADS, and with the test
    modules importable) and returns its standard output; fails the test when the interpreter
    exits with an error."""
    env = dict(os.environ)
    if threads is not None:
        env["VOREL_NUM_THREADS"] = str(threads)
    if cwd_tests:
        here = os.path.dirname(os.path.abspath(__file__))
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout
