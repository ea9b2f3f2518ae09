#!/usr/bin/env python3
"""The interface kit (src/ui) says and draws; what the system decides lives in the layers that decide it.
Fails, naming the files, when a file of the kit writes to the log (whose prefixes name the deciding parts,
"sync:" among them) or waits for a link against a clock (a schedule call: the copy-link deadline)."""
import os
import re
import sys

KIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'src', 'ui')
POLICY = re.compile(r'\bLog::|#\s*include\s+"foundation/Log\.h"|\.schedule\(\s*deadline')

found = []
for folder, _, files in os.walk(KIT):
    for name in sorted(files):
        if not name.endswith(('.h', '.cpp')):
            continue
        path = os.path.join(folder, name)
        with open(path, encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                if POLICY.search(line):
                    found.append(f'{os.path.relpath(path, os.path.join(KIT, "..", ".."))}:{number}: {line.strip()}')
if found:
    print('the interface kit holds policy:\n  ' + '\n  '.join(found))
    sys.exit(1)
