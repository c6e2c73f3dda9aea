# The public module: the compiled engine binding (tessarn._core) re-exported under the name users
# import. Its classes and functions carry the module name "tessarn" themselves, so reprs, pickling
# and error messages read as before; the pure-Python parts (the NetworkX backend, column
# normalisation for bulk import) live beside it in this package.
from tessarn._core import *  # noqa: F401,F403
from tessarn._core import __version__  # noqa: F401
