"""A short tour of Tessarn."""
import datetime

import tessarn
from tessarn import Value

print("tessarn", tessarn.__version__)
for v in [Value.null(), Value.boolean(True), Value.integer(42), Value.float(2.5), Value.string('say "hi"\n')]:
    print(f"{v!s:30} {v!r}")
