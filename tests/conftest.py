import pytest


@pytest.fixture(scope="session")
def k():
    """The `kernels` submodule of the extension."""
    import _vorel

    return _vorel.kernels
