#!/usr/bin/env python3
"""Power cuts at every step of a run: a recording of the run's file calls
(strace) replayed on a model of a disk that keeps only what was made
durable, cut after each call.

The model: a file's bytes are durable once the file is flushed (fsync or
fdatasync); a folder's names (create, mkdir, link, rename, unlink) once the
folder is flushed; sync() flushes everything. What was on disk before the
run is durable. After every call of the run that changes or flushes
something in the scratch folder, four images of the disk are taken:

  strict            durable names, durable bytes (the power cut)
  names-not-data    every name, durable bytes (names journaled, data lost)
  kill              every name, every byte (the process killed)
  data-not-names    durable names, every byte (bytes written back, names lost)

and each is judged: the output and the settings file are the old or the new
whole file, never torn, never missing where they existed; the store, opened
by SQLite itself (a journal left behind rolls back, as after a real cut),
is intact and in a state that some commit of the run left (the states the
kill images show), and never tables without rows; from the call that
reports success on, every image holds the new state. A temporary that a
kill leaves behind must be gone after the next run.

Anchors: writers that are not durable must be caught (sed > out; sed > tmp
&& mv; SQLite at synchronous=FULL), and their durable forms must pass.

Usage: powercut.py --program BUILD/Quillob --reg BUILD/reg [--anchors] [-v]
"""
import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

TRACED = ("open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,unlink,"
          "unlinkat,rmdir,write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,fsync,"
          "fdatasync,sync,syncfs,sync_file_range,fallocate,copy_file_range,sendfile,lseek,"
          "close,dup,dup2,dup3,fcntl,clone,clone3,fork,vfork")
SUCCESS = b"The operation completed successfully."
TEMPORARY = re.compile(r"^\..*\.~[A-Za-z0-9]{6}$")


class ModelError(Exception):
    """A call the model does not know how to replay: the test cannot judge."""


# ---------------------------------------------------------------------------
# The recording

def unescape(text):
    """The bytes of one strace string (its quotes removed)."""
    out, i = bytearray(), 0
    simple = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "a": 7, "b": 8, '"': 34, "\\": 92}
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
        elif text[i + 1] == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif text[i + 1] in simple:
            out.append(simple[text[i + 1]])
            i += 2
        else:
            m = re.match(r"[0-7]{1,3}", text[i + 1:])
            out.append(int(m.group(0), 8))
            i += 1 + len(m.group(0))
    return bytes(out)


def split_args(s):
    """Top-level arguments of a call: commas outside quotes, brackets and
    fd annotations (3</a/b>)."""
    args, depth, cur, i, in_str = [], 0, [], 0, False
    while i < len(s):
        c = s[i]
        if in_str:
            cur.append(c)
            if c == "\\":
                cur.append(s[i + 1])
                i += 1
            elif c == '"':
                in_str = False
        elif c == '"':
            in_str = True
            cur.append(c)
        elif c in "([{" or (c == "<" and cur and cur[-1].isdigit()) or (c == "<" and "".join(cur).endswith("AT_FDCWD")):
            depth += 1
            cur.append(c)
        elif c in ")]}>" and depth > 0:
            depth -= 1
            cur.append(c)
        elif c == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    if "".join(cur).strip():
        args.append("".join(cur).strip())
    return args


def annotation(arg):
    """The path strace -y gives for an fd argument or result, else None."""
    m = re.match(r"^(?:-?\d+|AT_FDCWD)<(.*)>(\(deleted\))?$", arg, re.S)
    if not m:
        return None
    return unescape(m.group(1)).decode("utf-8", "surrogateescape") + (" (deleted)" if m.group(2) else "")


def fd_number(arg):
    if arg.startswith("AT_FDCWD"):
        return "AT_FDCWD"
    m = re.match(r"^(-?\d+)", arg)
    return int(m.group(1)) if m else None


def string_arg(arg):
    m = re.match(r'^"(.*)"(\.\.\.)?$', arg, re.S)
    if not m:
        return None
    if m.group(2):
        raise ModelError("a string was cut short: " + arg[:80])
    return unescape(m.group(1))


LINE = re.compile(r"^(\d+) +(.*)$", re.S)
CALL = re.compile(r"^([a-z0-9_]+)\((.*)\) += (.*)$", re.S)


def read_trace(path):
    """(pid, call, args, result text) per finished call, in order, and
    ('exit', pid, code) for each process's end."""
    pending, events = {}, []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for raw in f:
            raw = raw.rstrip("\n")
            m = LINE.match(raw)
            if not m:
                continue
            pid, rest = int(m.group(1)), m.group(2)
            if rest.endswith("<unfinished ...>"):
                pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
                continue
            r = re.match(r"^<\.\.\. [a-z0-9_]+ resumed>(.*)$", rest, re.S)
            if r:
                rest = pending.pop(pid, "") + r.group(1)
            e = re.match(r"^\+\+\+ exited with (\d+) \+\+\+$", rest)
            if e:
                events.append(("exit", pid, int(e.group(1))))
                continue
            if rest.startswith("+++") or rest.startswith("---"):
                continue
            c = CALL.match(rest)
            if c:
                events.append(("call", pid, c.group(1), split_args(c.group(2)), c.group(3)))
    return events


# ---------------------------------------------------------------------------
# The disk model

class Inode:
    def __init__(self, kind, data=b"", entries=None):
        self.kind = kind
        self.data = data      # live bytes (files)
        self.ddata = data     # durable bytes
        self.entries = dict(entries or {})   # live names (folders)
        self.dentries = dict(entries or {})  # durable names


class Open:
    """An open file description: what it holds, and its offset."""

    def __init__(self, inode, path, offset=0):
        self.inode, self.path, self.offset = inode, path, offset


class Disk:
    def __init__(self, root):
        self.root_path = root
        self.root = self._load(root)
        self.anonymous = {}  # "(deleted)" annotation -> inode: O_TMPFILE files
        self.tables = {}     # pid -> {fd: Open}

    def _load(self, path):
        if os.path.isdir(path) and not os.path.islink(path):
            return Inode("dir", entries={n: self._load(os.path.join(path, n)) for n in os.listdir(path)})
        with open(path, "rb") as f:
            return Inode("file", f.read())

    def inside(self, path):
        return path == self.root_path or path.startswith(self.root_path + "/")

    def lookup(self, path):
        """(folder inode, name) for a path inside the scratch folder."""
        rel = os.path.relpath(path, self.root_path).split("/")
        node = self.root
        for part in rel[:-1]:
            node = node.entries.get(part)
            if node is None or node.kind != "dir":
                raise ModelError("no folder on the way to " + path)
        return node, rel[-1]

    def get(self, path):
        if path == self.root_path:
            return self.root
        folder, name = self.lookup(path)
        return folder.entries.get(name)

    def table(self, pid):
        return self.tables.setdefault(pid, {})

    # The images ----------------------------------------------------------

    def image(self, live_names, live_data):
        out = {}

        def walk(node, rel):
            for name, child in (node.entries if live_names else node.dentries).items():
                p = rel + name
                if child.kind == "dir":
                    out[p + "/"] = None
                    walk(child, p + "/")
                else:
                    out[p] = child.data if live_data else child.ddata
        walk(self.root, "")
        return out


def write_at(inode, offset, buf):
    data = inode.data
    if offset > len(data):
        data = data + b"\0" * (offset - len(data))
    inode.data = data[:offset] + buf + data[offset + len(buf):]


class Replay:
    """Applies the recorded calls to the model; yields after each one that
    changed or flushed something inside the scratch folder."""

    def __init__(self, disk):
        self.disk = disk

    def path_of(self, pid, dirarg, name):
        """The absolute path a (dirfd, name) pair names."""
        if name.startswith("/proc/self/fd/"):
            rest = name[len("/proc/self/fd/"):]
            num, _, tail = rest.partition("/")
            o = self.disk.table(pid).get(int(num))
            if o is None:
                raise ModelError("unknown descriptor in " + name)
            return os.path.normpath(o.path + ("/" + tail if tail else "")), o
        if name.startswith("/"):
            return os.path.normpath(name), None
        base = annotation(dirarg)
        if base is None:
            raise ModelError("no folder for " + name)
        return os.path.normpath(os.path.join(base, name)), None

    def open_of(self, pid, arg):
        """The open file behind an fd argument, or None outside the scratch folder."""
        num = fd_number(arg)
        o = self.disk.table(pid).get(num)
        if o is not None:
            return o
        path = annotation(arg)
        if path and self.disk.inside(path.replace(" (deleted)", "")):
            raise ModelError("descriptor %s of %d not seen opened" % (arg, pid))
        return None

    def run(self, events):
        for ev in events:
            if ev[0] == "exit":
                yield ("exit", ev[1], ev[2])
                continue
            _, pid, call, args, result = ev
            m = re.match(r"^(-?\d+)", result)
            if not m or int(m.group(1)) < 0:
                continue  # failed calls change nothing
            value = int(m.group(1))
            changed = getattr(self, "c_" + call, self.c_other)(pid, args, value, result)
            if changed:
                yield ("step", call, changed)

    # Descriptors ---------------------------------------------------------

    def c_clone(self, pid, args, child, result):
        # Threads share the table; a new process gets a copy sharing offsets.
        # The child's own calls may be recorded before the clone returns.
        early = self.disk.tables.get(child, {})
        parent = self.disk.table(pid)
        if "CLONE_FILES" in " ".join(args):
            parent.update(early)
            self.disk.tables[child] = parent
        else:
            table = dict(parent)
            table.update(early)
            self.disk.tables[child] = table
    c_clone3 = c_clone

    def c_fork(self, pid, args, child, result):
        self.c_clone(pid, [], child, result)
    c_vfork = c_fork

    def c_close(self, pid, args, value, result):
        self.disk.table(pid).pop(fd_number(args[0]), None)

    def c_dup(self, pid, args, value, result):
        o = self.disk.table(pid).get(fd_number(args[0]))
        if o is not None:
            self.disk.table(pid)[value] = o
        else:
            self.disk.table(pid).pop(value, None)
    c_dup2 = c_dup3 = c_dup

    def c_fcntl(self, pid, args, value, result):
        if args[1].startswith("F_DUPFD"):
            self.c_dup(pid, args, value, result)

    def c_lseek(self, pid, args, value, result):
        o = self.open_of(pid, args[0])
        if o is not None:
            o.offset = value

    # Opening and naming ----------------------------------------------------

    def c_open(self, pid, args, fd, result):
        return self._open(pid, "AT_FDCWD", args[0], args[1], fd, result)

    def c_creat(self, pid, args, fd, result):
        return self._open(pid, "AT_FDCWD", args[0], "O_CREAT|O_WRONLY|O_TRUNC", fd, result)

    def c_openat(self, pid, args, fd, result):
        return self._open(pid, args[0], args[1], args[2], fd, result)

    def _open(self, pid, dirarg, namearg, flags, fd, result):
        name = string_arg(namearg).decode("utf-8", "surrogateescape")
        path, via = self.path_of(pid, dirarg, name)
        got = annotation(result) if re.match(r"^\d+<.*>(\(deleted\))?$", result, re.S) else None
        table = self.disk.table(pid)
        if "O_TMPFILE" in flags:
            if not self.disk.inside(path):
                table.pop(fd, None)
                return None
            inode = Inode("file")
            self.disk.anonymous[got] = inode
            table[fd] = Open(inode, got)
            return "tmpfile " + path
        real = got if got and "(deleted)" not in got else path
        if not self.disk.inside(real):
            table.pop(fd, None)
            return None
        node = self.disk.get(real)
        changed = None
        if node is None:
            if "O_CREAT" not in flags:
                raise ModelError("opened a file the model lacks: " + real)
            folder, base = self.disk.lookup(real)
            node = folder.entries[base] = Inode("file")
            changed = "create " + real
        elif "O_TRUNC" in flags and node.kind == "file" and node.data:
            node.data = b""
            changed = "truncate " + real
        table[fd] = Open(node, real, len(node.data) if "O_APPEND" in flags else 0)
        return changed

    def c_mkdir(self, pid, args, value, result):
        return self._mkdir(pid, "AT_FDCWD", args[0])

    def c_mkdirat(self, pid, args, value, result):
        return self._mkdir(pid, args[0], args[1])

    def _mkdir(self, pid, dirarg, namearg):
        path, _ = self.path_of(pid, dirarg, string_arg(namearg).decode("utf-8", "surrogateescape"))
        if not self.disk.inside(path):
            return None
        folder, base = self.disk.lookup(path)
        inode = Inode("dir")
        inode.dentries = {}
        folder.entries[base] = inode
        return "mkdir " + path

    def _unlink(self, pid, dirarg, namearg, flags=""):
        path, _ = self.path_of(pid, dirarg, string_arg(namearg).decode("utf-8", "surrogateescape"))
        if not self.disk.inside(path):
            return None
        folder, base = self.disk.lookup(path)
        folder.entries.pop(base, None)
        return "unlink " + path

    def c_unlink(self, pid, args, value, result):
        return self._unlink(pid, "AT_FDCWD", args[0])

    def c_rmdir(self, pid, args, value, result):
        return self._unlink(pid, "AT_FDCWD", args[0])

    def c_unlinkat(self, pid, args, value, result):
        return self._unlink(pid, args[0], args[1])

    def _rename(self, pid, olddir, oldname, newdir, newname, flags=""):
        if "RENAME_EXCHANGE" in flags:
            raise ModelError("renameat2 with RENAME_EXCHANGE")
        src, _ = self.path_of(pid, olddir, string_arg(oldname).decode("utf-8", "surrogateescape"))
        dst, _ = self.path_of(pid, newdir, string_arg(newname).decode("utf-8", "surrogateescape"))
        if not self.disk.inside(src) and not self.disk.inside(dst):
            return None
        if not (self.disk.inside(src) and self.disk.inside(dst)):
            raise ModelError("rename across the scratch folder's edge")
        sf, sb = self.disk.lookup(src)
        df, db = self.disk.lookup(dst)
        df.entries[db] = sf.entries.pop(sb)
        return "rename %s -> %s" % (src, dst)

    def c_rename(self, pid, args, value, result):
        return self._rename(pid, "AT_FDCWD", args[0], "AT_FDCWD", args[1])

    def c_renameat(self, pid, args, value, result):
        return self._rename(pid, args[0], args[1], args[2], args[3])

    def c_renameat2(self, pid, args, value, result):
        return self._rename(pid, args[0], args[1], args[2], args[3], args[4])

    def _link(self, pid, olddir, oldname, newdir, newname):
        name = string_arg(oldname).decode("utf-8", "surrogateescape")
        dst, _ = self.path_of(pid, newdir, string_arg(newname).decode("utf-8", "surrogateescape"))
        if not self.disk.inside(dst):
            return None
        if name.startswith("/proc/self/fd/") and "/" not in name[len("/proc/self/fd/"):]:
            o = self.disk.table(pid).get(int(name[len("/proc/self/fd/"):]))
            if o is None:
                raise ModelError("link of an unknown descriptor")
            inode = o.inode
        else:
            src, _ = self.path_of(pid, olddir, name)
            inode = self.disk.get(src)
        folder, base = self.disk.lookup(dst)
        folder.entries[base] = inode
        return "link " + dst

    def c_link(self, pid, args, value, result):
        return self._link(pid, "AT_FDCWD", args[0], "AT_FDCWD", args[1])

    def c_linkat(self, pid, args, value, result):
        return self._link(pid, args[0], args[1], args[2], args[3])

    # Bytes ---------------------------------------------------------------

    def c_write(self, pid, args, n, result):
        o = self.open_of(pid, args[0])
        if o is None or n == 0:
            return None
        buf = string_arg(args[1])[:n]
        write_at(o.inode, o.offset, buf)
        o.offset += n
        return "write %d at %s" % (n, o.path)

    def c_pwrite64(self, pid, args, n, result):
        o = self.open_of(pid, args[0])
        if o is None or n == 0:
            return None
        write_at(o.inode, int(args[3]), string_arg(args[1])[:n])
        return "pwrite %d at %s" % (n, o.path)

    def c_ftruncate(self, pid, args, value, result):
        o = self.open_of(pid, args[0])
        if o is None:
            return None
        size = int(args[1])
        o.inode.data = o.inode.data[:size] + b"\0" * max(0, size - len(o.inode.data))
        return "ftruncate " + o.path

    def c_fsync(self, pid, args, value, result):
        o = self.open_of(pid, args[0])
        if o is None:
            return None
        if o.inode.kind == "dir":
            o.inode.dentries = dict(o.inode.entries)
        else:
            o.inode.ddata = o.inode.data
        return "sync " + o.path
    c_fdatasync = c_fsync

    def c_sync(self, pid, args, value, result):
        def all_of(node):
            node.ddata, node.dentries = node.data, dict(node.entries)
            for child in node.entries.values():
                all_of(child)
        all_of(self.disk.root)
        for inode in self.disk.anonymous.values():
            inode.ddata = inode.data
        return "sync"
    c_syncfs = c_sync

    def c_other(self, pid, args, value, result):
        for a in args:
            path = annotation(a)
            if path and self.disk.inside(path.replace(" (deleted)", "")):
                raise ModelError("a call the model does not replay touches the scratch folder")
        return None

    def _unsupported(self, pid, args, value, result):
        o = self.open_of(pid, args[0])
        if o is not None:
            raise ModelError("unreplayed call on " + o.path)
    c_writev = c_pwritev = c_pwritev2 = c_fallocate = _unsupported

    def c_truncate(self, pid, args, value, result):
        path, _ = self.path_of(pid, "AT_FDCWD", string_arg(args[0]).decode("utf-8", "surrogateescape"))
        if self.disk.inside(path):
            raise ModelError("truncate by name of " + path)
    c_copy_file_range = c_sendfile = c_sync_file_range = _unsupported


# ---------------------------------------------------------------------------
# Judging the images

def store_state(files, rel, scratch):
    """What SQLite makes of the store in an image: None when the file is
    missing, ("torn", why) when it is damaged, else its tables' rows."""
    if rel not in files:
        return None
    for f in os.listdir(scratch):
        os.unlink(os.path.join(scratch, f))
    db = os.path.join(scratch, "store.db")
    with open(db, "wb") as f:
        f.write(files[rel])
    if rel + "-journal" in files:
        with open(db + "-journal", "wb") as f:
            f.write(files[rel + "-journal"])
    try:
        con = sqlite3.connect(db)
        try:
            check = con.execute("PRAGMA integrity_check").fetchall()
            if check != [("ok",)]:
                return ("torn", repr(check)[:200])
            tables = [r[0] for r in con.execute(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
            return tuple((t, tuple(con.execute('SELECT * FROM "%s" ORDER BY rowid' % t))) for t in tables)
        finally:
            con.close()
    except sqlite3.DatabaseError as e:
        return ("torn", str(e))


def describe(state):
    if state is None:
        return "missing"
    if state and state[0] == "torn":
        return "torn (%s)" % state[1]
    text = repr([(t, [tuple(v if not isinstance(v, bytes) else v.decode("latin-1") for v in r) for r in rows])
                 for t, rows in state])
    return text if len(text) <= 120 else text[:117] + "..."


class Scenario:
    """One recorded run and what must hold of it.

    files: relative paths whose content must be the old or the new whole
    file; store: the store's relative path, or None; report: "exit" (the
    first process's end) or "stdout" (the success line on standard output).
    """

    def __init__(self, name, setup, argv, files, store=None, report="exit", env=None,
                 must_fail=False, temporaries=()):
        self.name, self.setup, self.argv = name, setup, argv
        self.files, self.store, self.report = files, store, report
        self.env, self.must_fail, self.temporaries = env or {}, must_fail, temporaries


def record(sc, root, trace):
    env = dict(os.environ)
    for k in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env.update({"HOME": root + "/home", "XDG_CONFIG_HOME": root + "/cfg", "QT_QPA_PLATFORM": "offscreen",
                "XDG_CACHE_HOME": os.path.dirname(root) + "/cache", "LC_ALL": "C.UTF-8"})
    env.update({k: v.replace("@", root) for k, v in sc.env.items()})
    # LeakSanitizer stops the world with ptrace, which a traced process
    # cannot: the sanitized build's runs leave leaks to its other tests.
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    argv = [a.replace("@", root) for a in sc.argv]
    r = subprocess.run(["strace", "-f", "-y", "-q", "-x", "-s", "16777216", "-o", trace,
                        "-e", "trace=" + TRACED, "-e", "signal=none"]
                       + argv, cwd=root + "/data", env=env, capture_output=True, timeout=120)
    return r.returncode, r.stdout, r.stderr, env, argv


def judge(sc, programs, verbose):
    """The faults found in one scenario (a list of strings)."""
    base = tempfile.mkdtemp(prefix="quillob-powercut-")
    try:
        root = os.path.join(base, "root")
        for d in ("data", "home", "app"):
            os.makedirs(os.path.join(root, d))
        sc.setup(root, programs)
        disk = Disk(root)
        old = {rel: disk.image(True, True).get(rel) for rel in sc.files}
        old_store = None
        store_scratch = os.path.join(base, "store")
        os.makedirs(store_scratch)
        if sc.store:
            old_store = store_state(disk.image(True, True), sc.store, store_scratch)
        trace = os.path.join(base, "trace")
        code, out, err, env, argv = record(sc, root, trace)
        events = read_trace(trace)
        first_pid = next(ev[1] for ev in events if ev[0] == "call")
        # The report: the success line's write, or the first process's end
        # (its exit_group; the last call of the run).
        report_at = None
        replay = Replay(disk)
        points = [("start", disk.image(False, False), disk.image(True, False),
                   disk.image(True, True), disk.image(False, True), False)]
        reported = False
        for ev in events:
            if ev[0] == "call" and sc.report == "stdout" and ev[2] == "write" and ev[3] and \
                    fd_number(ev[3][0]) == 1 and SUCCESS in (string_arg(ev[3][1]) or b""):
                reported = True
            for step in replay.run([ev]):
                if step[0] == "exit":
                    if step[1] == first_pid and sc.report == "exit":
                        reported = True
                    continue
                points.append((step[2], disk.image(False, False), disk.image(True, False),
                               disk.image(True, True), disk.image(False, True), reported))
            if reported and report_at is None:
                report_at = len(points)
                # The report itself is a point: a cut right after it.
                last = points[-1]
                points.append(("report",) + last[1:5] + (True,))
        if sc.report == "exit" and not reported:
            reported = True
            report_at = len(points)
            last = points[-1]
            points.append(("report",) + last[1:5] + (True,))
        if report_at is None:
            return ["%s: the run never reported success (exit %d): %s" % (sc.name, code, err.decode()[-300:])]
        final = points[-1][3]
        new = {rel: final.get(rel) for rel in sc.files}

        faults, seen, images = [], set(), 0
        # The store's committed states: what a kill leaves at each point.
        states = {}
        if sc.store:
            states[repr(old_store)] = old_store
            for p in points:
                s = store_state(p[3], sc.store, store_scratch)
                states[repr(s)] = s
            final_store = store_state(final, sc.store, store_scratch)
        kinds = ("strict", "names-not-data", "kill", "data-not-names")
        leftovers = {}  # a target -> the first kill image holding its temporary
        for index, p in enumerate(points):
            for rel in p[3]:
                name = os.path.basename(rel)
                if TEMPORARY.match(name):
                    leftovers.setdefault(os.path.dirname(rel) + "/" + name.split(".~")[0], (index, p[3]))
        for index, p in enumerate(points):
            what, after = p[0], p[5]
            for kind, files in zip(kinds, p[1:5]):
                key = (hash(tuple(sorted((k, v) for k, v in files.items()))), after)
                if key in seen:
                    continue
                seen.add(key)
                images += 1
                where = "%s: %s image after #%d (%s)" % (sc.name, kind, index, what)
                for rel in sc.files:
                    got = files.get(rel)
                    if after and got != new[rel]:
                        faults.append("%s: %s is %s, not the new file, after success was reported"
                                      % (where, rel, "missing" if got is None else "%d bytes" % len(got)))
                    elif got != old[rel] and got != new[rel]:
                        faults.append("%s: %s is torn: %s (old %s, new %s)" % (
                            where, rel, "missing" if got is None else "%d bytes" % len(got),
                            "none" if old[rel] is None else len(old[rel]),
                            "none" if new[rel] is None else len(new[rel])))
                if sc.store:
                    s = store_state(files, sc.store, store_scratch)
                    if s is None and old_store is not None:
                        faults.append("%s: the store is missing" % where)
                    elif s is not None and s and s[0] == "torn":
                        faults.append("%s: the store is %s" % (where, describe(s)))
                    elif after and s != final_store:
                        faults.append("%s: the store is %s, not the reported state %s"
                                      % (where, describe(s), describe(final_store)))
                    elif repr(s) not in states:
                        faults.append("%s: the store is in a state no commit left: %s" % (where, describe(s)))
                    elif s and all(not rows for _, rows in s) and old_store is None:
                        faults.append("%s: the store has tables without rows" % where)
        # A temporary that a kill leaves is removed by the next run.
        for kind in sc.temporaries:
            if kind not in leftovers:
                faults.append("%s: no kill left a temporary of %s to clean up" % (sc.name, kind))
                continue
            found = rerun_removes(sc, base, kind, leftovers[kind], env, argv, root)
            faults += found
            if verbose and not found:
                print("  %s: the temporary of %s that a kill left after #%d is gone after the next run"
                      % (sc.name, kind, leftovers[kind][0]))
        if verbose:
            print("  %s: %d calls replayed, %d crash points, %d distinct images, %d faults"
                  % (sc.name, len(events), len(points), images, len(faults)))
        return faults
    finally:
        shutil.rmtree(base, ignore_errors=True)


def rerun_removes(sc, base, kind, found, env, argv, root):
    """Puts the kill image back on disk, runs the scenario's command again,
    and checks that the temporary is gone."""
    index, files = found
    shutil.rmtree(root)
    os.makedirs(root)
    for rel, data in sorted(files.items()):
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for d in ("cfg", "cfg/Quillob"):
        if os.path.isdir(os.path.join(root, d)):
            os.chmod(os.path.join(root, d), 0o700)
    if os.path.exists(os.path.join(root, "app/Quillob")):
        os.chmod(os.path.join(root, "app/Quillob"), 0o755)
    r = subprocess.run(argv, cwd=root + "/data", env=env, capture_output=True, timeout=60)
    folder = os.path.join(root, os.path.dirname(kind.lstrip("/")))
    left = [n for n in os.listdir(folder) if TEMPORARY.match(n)]
    if left:
        return ["%s: the next run (exit %d) left the killed run's temporary %s (image after #%d)"
                % (sc.name, r.returncode, left, index)]
    return []


# ---------------------------------------------------------------------------
# The scenarios

GUID = "{4056D9DB-B121-4468-9493-85BC6330B4A7}"
INPUT = b"one \"two\"; three/four\r\nfive (six)\tseven\r\n" * 40


def put(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def with_program(settings, output=None, store=None, store_folder=False):
    def setup(root, programs):
        shutil.copy(programs["program"], root + "/app/Quillob")
        put(root + "/data/in.txt", INPUT)
        if settings is not None:
            put(root + "/app/Quillob.ini", settings.replace(b"@", root.encode()))
        if output is not None:
            put(root + "/data/Modin.txt", output)
        if store_folder:
            os.makedirs(root + "/cfg/Quillob", mode=0o700)
        if store:
            subprocess.run([programs["reg"], "add", "HKCU\\Software\\" + GUID + "\\StringsOps", "/v",
                            "StringSeparater", "/d", "|", "/f"], env=dict(os.environ, XDG_CONFIG_HOME=root + "/cfg"),
                           check=True, capture_output=True)
    return setup


def with_store(*adds):
    def setup(root, programs):
        env = dict(os.environ, XDG_CONFIG_HOME=root + "/cfg")
        for a in adds:
            subprocess.run([programs["reg"]] + list(a), env=env, check=True, capture_output=True)
    return setup


SETTINGS = b"[FileLocation]\r\nFilePath=@/data/in.txt\r\n\r\n[FileLimits]\r\nMaxFileSize=500\r\n"
SETTINGS_NO_LIMIT = b"[FileLocation]\r\nFilePath=@/data/in.txt\r\n"
PROGRAM = ["@/app/Quillob"]
STORE = "cfg/Quillob/registry.db"
KEY = "HKCU\\Software\\PowerCut"


def program_scenarios():
    return [
        Scenario("run over an old output", with_program(SETTINGS, output=b"old output\r\n", store=True),
                 PROGRAM, ["data/Modin.txt", "app/Quillob.ini", "data/in.txt"], STORE,
                 temporaries=["data/.Modin.txt"]),
        Scenario("run that rewrites the settings", with_program(SETTINGS_NO_LIMIT, store=True), PROGRAM,
                 ["data/Modin.txt", "app/Quillob.ini", "data/in.txt"], STORE,
                 temporaries=["app/.Quillob.ini", "data/.Modin.txt"]),
        Scenario("first run, new store", with_program(None), PROGRAM, ["app/Quillob.ini", "data/in.txt"], STORE),
        Scenario("existing store folder", with_program(SETTINGS, store_folder=True), PROGRAM,
                 ["data/Modin.txt", "app/Quillob.ini"], STORE),
    ]


def reg_scenarios():
    reg = ["@/reg"]

    def plus_reg(setup):
        def s(root, programs):
            shutil.copy(programs["reg"], root + "/reg")
            setup(root, programs)
        return s
    return [
        Scenario("reg add, new store", plus_reg(with_store()),
                 reg + ["add", KEY, "/v", "v", "/d", "new", "/f"], [], STORE, report="stdout"),
        Scenario("reg add, existing store", plus_reg(with_store(["add", KEY, "/v", "v", "/d", "old", "/f"])),
                 reg + ["add", KEY, "/v", "v", "/d", "new", "/f"], [], STORE, report="stdout"),
        Scenario("reg delete value", plus_reg(with_store(["add", KEY, "/v", "v", "/d", "old", "/f"])),
                 reg + ["delete", KEY, "/v", "v", "/f"], [], STORE, report="stdout"),
        Scenario("reg delete key", plus_reg(with_store(["add", KEY + "\\Sub", "/v", "v", "/d", "old", "/f"])),
                 reg + ["delete", KEY, "/f"], [], STORE, report="stdout"),
    ]


def anchors():
    """(scenario, must it be caught)."""
    def data(output):
        def setup(root, programs):
            put(root + "/data/in.txt", INPUT)
            if output is not None:
                put(root + "/data/Modin.txt", output)
        return setup

    def database(root, programs):
        os.makedirs(root + "/db")
        con = sqlite3.connect(root + "/db/x.db")
        con.execute("CREATE TABLE t(v)")
        con.execute("INSERT INTO t VALUES('old')")
        con.commit()
        con.close()
    sed = "sed -e 's/;/ /g' in.txt"
    sql = "sqlite3 ../db/x.db 'PRAGMA synchronous=%s; UPDATE t SET v = upper(v);'"
    return [
        (Scenario("anchor: sed > Modin.txt", data(b"old output\n"), ["sh", "-c", sed + " > Modin.txt"],
                  ["data/Modin.txt"]), True),
        (Scenario("anchor: sed > tmp && mv", data(b"old output\n"),
                  ["sh", "-c", sed + " > tmp && mv tmp Modin.txt"], ["data/Modin.txt"]), True),
        (Scenario("anchor: sed > new Modin.txt", data(None), ["sh", "-c", sed + " > Modin.txt"],
                  ["data/Modin.txt"]), True),
        (Scenario("anchor: SQLite at synchronous=FULL", database, ["sh", "-c", sql % "FULL"], [],
                  "db/x.db"), True),
        (Scenario("control: sed > tmp, sync, mv, sync", data(b"old output\n"),
                  ["sh", "-c", sed + " > tmp && sync tmp && mv tmp Modin.txt && sync ."], ["data/Modin.txt"]),
         False),
        (Scenario("control: SQLite at synchronous=EXTRA", database, ["sh", "-c", sql % "EXTRA"], [],
                  "db/x.db"), False),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--reg", required=True)
    ap.add_argument("--anchors", action="store_true", help="judge the anchors instead of the programs")
    ap.add_argument("--only", help="run the scenarios whose name holds this")
    ap.add_argument("-v", "--verbose", action="store_true")
    a = ap.parse_args()
    if not shutil.which("strace"):
        print("strace is missing")
        return 77
    probe = subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True)
    if probe.returncode != 0:
        print("strace cannot trace here: " + probe.stderr.decode(errors="replace").strip())
        return 77
    programs = {"program": os.path.abspath(a.program), "reg": os.path.abspath(a.reg)}
    failed = 0
    rows = anchors() if a.anchors else [(s, False) for s in program_scenarios() + reg_scenarios()]
    for sc, must_fail in rows:
        if a.only and a.only not in sc.name:
            continue
        try:
            faults = judge(sc, programs, a.verbose)
        except ModelError as e:
            print("%s: the recording cannot be replayed: %s" % (sc.name, e))
            failed += 1
            continue
        if must_fail:
            if faults:
                print("%s: caught (%d faults), e.g. %s" % (sc.name, len(faults), faults[0]))
            else:
                print("%s: NOT caught: the harness finds nothing wrong with a writer that is not durable"
                      % sc.name)
                failed += 1
        else:
            if faults:
                failed += 1
                for f in faults[:10]:
                    print(f)
                if len(faults) > 10:
                    print("  ... and %d more" % (len(faults) - 10))
            else:
                print("%s: ok" % sc.name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
