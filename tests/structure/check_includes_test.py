#!/usr/bin/env python3
"""scripts/check-includes on small trees with one planted fault each, and on a sound one."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-includes')
ORDER = 'The folders are layers. From the bottom: base and kit; platform; app.\n'


def run_on(files, readme=ORDER):
    """Runs the check on a tree of {path under src/: text}; returns (exit code, output)."""
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, 'README.md'), 'w', encoding='utf-8') as f:
            f.write(readme)
        for path, text in files.items():
            full = os.path.join(root, 'src', path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, '--root', root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def include(*paths):
    return ''.join(f'#include "{path}"\n' for path in paths)


SOUND = {
    'base/Clock.h': '#pragma once\n',
    'base/Clock.cpp': include('base/Clock.h'),
    'platform/Tap.h': include('base/Clock.h'),
    'platform/Tap.cpp': include('platform/Tap.h', 'platform/linux/Helper.h'),
    'platform/linux/Helper.h': include('base/Clock.h'),
    'platform/linux/X11Tap.h': include('platform/Tap.h'),
    'platform/linux/X11Tap.cpp': include('platform/linux/X11Tap.h', 'platform/linux/Helper.h'),
    'app/main.cpp': include('platform/Tap.h', 'kit/Button.h', '<QWidget>', 'Generated.h'),
    'kit/Button.h': '#pragma once\n#include <QWidget>\n',
}


class CheckIncludes(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        code, output = run_on(SOUND)
        self.assertEqual(code, 0, output)
        self.assertEqual(output, '')

    def test_each_planted_fault_fails_naming_the_files(self):
        cases = [
            ('an interface that includes its implementation',
             {'platform/Tap.cpp': include('platform/Tap.h', 'platform/linux/X11Tap.h')},
             ['include cycle between platform/Tap, platform/linux/X11Tap',
              'src/platform/Tap.cpp:2 includes platform/linux/X11Tap.h',
              'src/platform/linux/X11Tap.h:1 includes platform/Tap.h']),
            ('a cycle through a third unit',
             {'base/A.h': include('base/B.h'), 'base/B.h': '', 'base/B.cpp': include('base/C.h'),
              'base/C.h': include('base/A.h')},
             ['include cycle between base/A, base/B, base/C']),
            ('two sources that include each other\'s headers',
             {'base/A.h': '', 'base/A.cpp': include('base/B.h'), 'base/B.h': '', 'base/B.cpp': include('base/A.h')},
             ['include cycle between base/A, base/B']),
            ('an include a layer up',
             {'platform/Tap.h': include('app/AppParts.h'), 'app/AppParts.h': ''},
             ['src/platform/Tap.h:1 includes app/AppParts.h: app/ is in a higher layer than platform/']),
            ('an include within one layer',
             {'base/Clock.cpp': include('base/Clock.h', 'kit/Button.h')},
             ['src/base/Clock.cpp:2 includes kit/Button.h: kit/ is in the same layer as base/']),
            ('a folder the README does not place',
             {'extra/Thing.h': include('base/Clock.h')},
             ['src/extra/ is not in the layer order of README.md']),
        ]
        for name, plant, expected in cases:
            with self.subTest(name):
                code, output = run_on({**SOUND, **plant})
                self.assertEqual(code, 1, output)
                for line in expected:
                    self.assertIn(line, output)

    def test_a_readme_without_the_order_is_an_error_not_a_pass(self):
        code, output = run_on(SOUND, readme='# Nothing about layers\n')
        self.assertEqual(code, 2, output)
        self.assertIn('gives the layer order', output)


if __name__ == '__main__':
    unittest.main()
