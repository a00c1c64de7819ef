"""Shared pieces of the benchmark scripts: commands pinned to one core, ekv
and its peer timed in turn (A B, B A, ...) after a warm-up, figures as
min / median / max of the pair-by-pair ratios, peak RSS and system call
counts, and the summary table that bench/table prints.

The core is EKV_BENCH_CPU (default 1). Other engineers' builds share the
machine: quote medians, and read a wide min-max as noise.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CPU = os.environ.get("EKV_BENCH_CPU", "1")
DEVNULL = subprocess.DEVNULL


def corpus_dir():
    return os.environ.get("EKV_CORPUS", "/work/shared/corpus")


def corpus_files():
    corpus = corpus_dir()
    return sorted(os.path.join(corpus, f) for f in os.listdir(corpus)
                  if os.path.isfile(os.path.join(corpus, f)) and f != "README.md")


def ekv_env():
    """TZ fixed and no switches from the environment: DOS-style names."""
    env = dict(os.environ, TZ="UTC")
    env.pop("EKV_SW", None)
    return env


def pinned(command):
    return ["taskset", "-c", CPU] + list(command)


@dataclass
class Job:
    """A command to time; prepare runs untimed before every run (a fresh
    output folder, an archive removed)."""
    command: list
    cwd: str = None
    env: dict = None
    stdin: str = None         # a file fed to standard input
    stdout: str = None        # a file for standard output (default /dev/null)
    prepare: object = None
    steps: list = field(default_factory=list)  # more commands run in turn, timed together

    def run(self):
        if self.prepare:
            self.prepare()
        start = time.perf_counter()
        for command in [self.command] + self.steps:
            src = open(self.stdin, "rb") if self.stdin else DEVNULL
            dst = open(self.stdout, "wb") if self.stdout else DEVNULL
            try:
                subprocess.run(pinned(command), cwd=self.cwd, env=self.env, stdin=src,
                               stdout=dst, stderr=DEVNULL, check=True)
            finally:
                for f in (src, dst):
                    if f is not DEVNULL:
                        f.close()
        return time.perf_counter() - start


def paired_times(a, b, repeat):
    """One warm-up of each, then repeat pairs in alternating order."""
    a.run()
    b.run()
    pairs = []
    for i in range(repeat):
        if i % 2 == 0:
            ta = a.run()
            tb = b.run()
        else:
            tb = b.run()
            ta = a.run()
        pairs.append((ta, tb))
    return pairs


def spread(values):
    return min(values), statistics.median(values), max(values)


@dataclass
class Row:
    figure: str
    kind: str        # "speed": peer time / ekv time; "time": ekv time / peer time; "value"
    values: list     # ratios per pair, or plain numbers
    target: str = ""
    unit: str = "x"
    note: str = ""


def speed_row(figure, pairs, target, note=""):
    return Row(figure, "speed", [tb / ta for ta, tb in pairs], target, "x", note)


def time_row(figure, pairs, target, note=""):
    return Row(figure, "time", [ta / tb for ta, tb in pairs], target, "x", note)


def value_row(figure, values, unit, target="", note=""):
    return Row(figure, "value", list(values), target, unit, note)


def format_value(value, unit):
    if unit == "x":
        return "%.2fx" % value
    if unit == "MB":
        return "%.2f MB" % value
    if unit == "s":
        return "%.2f s" % value
    if unit == "ms":
        return "%.0f ms" % value
    return "%.0f %s" % (value, unit) if unit else "%.0f" % value


def print_rows(rows, out=sys.stdout):
    width = max([len(r.figure) for r in rows] + [20])
    out.write("%-*s %10s %10s %10s  %s\n" % (width, "figure", "median", "min", "max", "target"))
    for r in rows:
        low, mid, high = spread(r.values)
        out.write("%-*s %10s %10s %10s  %s%s\n" % (
            width, r.figure, format_value(mid, r.unit), format_value(low, r.unit),
            format_value(high, r.unit), r.target, ("  (" + r.note + ")") if r.note else ""))
    out.flush()


def peak_rss_mb(command, cwd=None, env=None, prepare=None):
    """Peak resident set of one run, from /usr/bin/time."""
    if prepare:
        prepare()
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + pinned(command),
                       cwd=cwd, env=env, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL,
                       check=True)
        return int(report.read().split()[-1]) / 1024.0


def system_calls(command, cwd=None, env=None, prepare=None):
    """Every system call of one run and its children, from strace -c -f,
    pinned as the timed runs are (so a run that would start worker threads
    runs on one)."""
    if shutil.which("strace") is None:
        return None
    if prepare:
        prepare()
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as report:
        subprocess.run(pinned(["strace", "-c", "-f", "-o", report.name] + list(command)), cwd=cwd,
                       env=env, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL, check=True)
        lines = report.read().splitlines()
    # The count is right-aligned under the "calls" heading; the columns on
    # either side may be blank.
    header = next((l for l in lines if "calls" in l and "syscall" in l), None)
    total = next((l for l in lines if l.split() and l.split()[-1] == "total"), None)
    if header is None or total is None:
        return None
    end = header.index("calls") + len("calls")
    start = header.index("usecs/call") + len("usecs/call") if "usecs/call" in header else 0
    field_text = total[start:end].strip()
    return int(field_text) if field_text.isdigit() else None


def fresh_folder(path):
    def prepare():
        shutil.rmtree(path, ignore_errors=True)
        os.mkdir(path)
    return prepare


def removed(path):
    def prepare():
        if os.path.exists(path):
            os.remove(path)
    return prepare


# Sets of files, made once in a work folder.

def copy_corpus(base):
    dest = os.path.join(base, "CORPUS")
    if not os.path.isdir(dest):
        os.makedirs(dest)
        for src in corpus_files():
            shutil.copyfile(src, os.path.join(dest, os.path.basename(src)))
    return dest


def unpack_headers(base):
    """The 783-file tree: cxx-headers.tar of the corpus, unpacked."""
    dest = os.path.join(base, "HEADERS")
    if not os.path.isdir(dest):
        os.makedirs(dest)
        with tarfile.open(os.path.join(corpus_dir(), "cxx-headers.tar")) as tar:
            members = [m for m in tar.getmembers() if m.isfile() or m.isdir()]
            tar.extractall(dest, members=members)
    return dest


WORDS = [b"archive", b"member", b"header", b"volume", b"packed", b"data", b"file",
         b"the", b"of", b"and", b"\n"]


def text_of(rng, size):
    return b" ".join(rng.choice(WORDS) for _ in range(size // 4 + 1))[:size]


def make_tree(base, name, folders, files, size_of, seed):
    """folders x files text files, D000/F0000.TXT, sizes from size_of(rng)."""
    dest = os.path.join(base, name)
    if not os.path.isdir(dest):
        rng = random.Random(seed)
        for d in range(folders):
            folder = os.path.join(dest, "D%03d" % d)
            os.makedirs(folder)
            for f in range(files):
                with open(os.path.join(folder, "F%04d.TXT" % f), "wb") as out:
                    out.write(text_of(rng, size_of(rng)))
    return dest


def count_files(folder):
    return sum(len(files) for _root, _dirs, files in os.walk(folder))


@dataclass
class Context:
    """What the table's rows need: the build under test and a work folder."""
    build: str
    repeat: int
    work: str
    quick: bool = False

    @property
    def ekv(self):
        return os.path.join(self.build, "ekv")


def load_script(name):
    """A bench script (no .py ending) as a module."""
    import types
    path = os.path.join(HERE, name)
    module = types.ModuleType(name.replace("-", "_"))
    module.__file__ = path
    with open(path) as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    return module


def table_main(table_rows, description):
    """The --table entry point of a bench script: its rows of the summary."""
    import argparse
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--table", action="store_true", required=True)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="ekv-bench-") as work:
        ctx = Context(os.path.abspath(args.build), args.repeat, work, args.quick)
        print_rows(list(table_rows(ctx)))
