#!/usr/bin/env python3
"""scripts/check-file-writes on the tree itself and on small trees with one raw write each."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, '..', '..', 'scripts', 'check-file-writes')
ROOT = os.path.join(HERE, '..', '..')
HELPERS = ('src/foundation/FileWrites.cpp', 'src/foundation/FileMoves.cpp')


def run(root, *extra):
    done = subprocess.run([sys.executable, CHECK, '--root', root, *extra], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def run_on(files):
    """Runs the check on a tree of {path: text}; returns (exit code, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        return run(root)


class TheTree(unittest.TestCase):
    def test_no_write_outside_the_helpers(self):
        code, output = run(ROOT)
        self.assertEqual(code, 0, output)
        self.assertEqual(output, '')

    def test_the_helpers_own_calls_are_found(self):
        # Were the patterns to stop matching, the tree would pass for nothing: the helpers' own raw calls
        # (opens for writing, renames, removals) must still be seen.
        code, output = run(ROOT, '--list-allowed')
        self.assertEqual(code, 0, output)
        for helper in HELPERS:
            for what in ('an open() for writing', 'a removal'):
                self.assertIn(f'{helper}:', output)
                self.assertTrue(any(line.startswith(helper) and what in line for line in output.splitlines()),
                                f'{what} in {helper}:\n{output}')
        self.assertIn('a rename', output)


def unit(body, includes=''):
    return f'{includes}\nnamespace corvane {{\nvoid f(const QString& path, const QByteArray& name)\n{{\n{body}\n}}\n}}\n'


class Snippets(unittest.TestCase):
    def test_each_raw_write_is_found_with_its_file_and_line(self):
        # (name, body, what is reported, the body's line where the call begins)
        cases = [
            ('an append without the helper',
             'const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);',
             'an open() for writing', 0),
            ('an open over two lines, flags in a variable',
             'int flags = 0;\nconst int fd = ::open(name.constData(),\n    flags, 0600);', 'an open() for writing', 1),
            ('QSaveFile', 'QSaveFile file(path);', 'QSaveFile', 0),
            ('QFile for writing', 'QFile file(path);\nfile.open(QIODevice::WriteOnly | QIODevice::Truncate);',
             'a file opened for writing', 1),
            ('QFile appending', 'QFile log(path);\nlog.open(QFile::Append);', 'a file opened for writing', 1),
            ('a QFile through a pointer', 'auto file = std::make_unique<QFile>(path);\nfile->open(QIODevice::ReadWrite);',
             'a file opened for writing', 1),
            ('a rename', 'std::rename(name.constData(), "b");', 'a rename', 0),
            ('an unlink', 'unlink(name.constData());', 'a removal', 0),
            ('QFile::remove', 'QFile::remove(path);', 'a file operation of Qt', 0),
            ('QFile::rename', 'QFile::rename(path, path + u".old"_s);', 'a file operation of Qt', 0),
            ('QFile::copy', 'QFile::copy(path, path + u".copy"_s);', 'a file operation of Qt', 0),
            ('a QDir removal', 'QDir folder(path);\nfolder.remove(u"x"_s);', 'a file operation of a variable', 1),
            ('a link made', 'symlink(name.constData(), "b");', 'a link or special file made', 0),
            ('a process writing a file', 'QProcess p;\np.setStandardOutputFile(path);', 'a process output file', 1),
            ('an image saved by name', 'QImage image(4, 4, QImage::Format_RGB32);\nimage.save(path);',
             'an image saved by name', 1),
            ('a C stream', 'FILE* f = fopen(name.constData(), "w");', 'a C stream opened', 0),
            ('SQLite following links', 'sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);',
             'SQLite opened', 0),
            ('a temporary file by Qt', 'QTemporaryFile scratch;', 'QTemporaryFile', 0),
            ('libav opening a file by name', 'avio_open(&context->pb, name.constData(), AVIO_FLAG_WRITE);',
             'an FFmpeg file opened by name', 0),
        ]
        for name, body, what, at in cases:
            with self.subTest(name):
                code, output = run_on({'src/area/Writer.cpp': unit('    ' + body.replace('\n', '\n    '))})
                self.assertEqual(code, 1, output)
                # The body starts on line 5 of the file.
                self.assertIn(f'src/area/Writer.cpp:{5 + at}: {what} outside the file helpers', output)

    def test_a_raw_write_in_tools_is_found_too(self):
        code, output = run_on({'tools/server/Log.cpp': unit('    ::unlink(name.constData());')})
        self.assertEqual(code, 1, output)
        self.assertIn('tools/server/Log.cpp:5: a removal', output)

    def test_the_helpers_reads_and_look_alikes_pass(self):
        sound = '\n    '.join([
            'const Result<int> fd = openForWriting(path, WriteOpening::Append);',
            'const int reader = ::open(name.constData(), O_RDONLY | O_CLOEXEC);',
            'QFile in(path);',
            'in.open(QIODevice::ReadOnly);',
            'QBuffer buffer;',
            'buffer.open(QIODevice::WriteOnly);',
            'QImage image(4, 4, QImage::Format_RGB32);',
            'image.save(&buffer, "PNG");',
            'painter.save();',
            'm_calls.remove();',
            'm_list.rename(u"x"_s);',
            'open(AppSection::Dictation);',
            'removeFile(path);',
            'process.setStandardOutputFile(openedFileName(fd.value()));',
            'sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);',
            'Log::info(u"cannot open: QFile::remove(path) and ::unlink(x) in a string"_s);  // ::rename(a, b)',
        ])
        code, output = run_on({'src/area/Sound.cpp': unit('    ' + sound)})
        self.assertEqual(code, 0, output)
        self.assertEqual(output, '')


if __name__ == '__main__':
    unittest.main()
