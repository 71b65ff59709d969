"""Snapshots of the stateful handle types: save() to bytes, load() from
bytes, dump() to a file written atomically, open() from a file, and
copying and pickling through the snapshot.

A class takes these by inheriting _Snapshots and naming its two exports;
_restore_state fills in what the object keeps beside its handle."""

import copy
import os
import tempfile
from ctypes import POINTER, byref, c_size_t, c_uint8

from . import native
from .errors import check


def _data_array(data):
    """A copy of a bytes-like object as a ctypes byte array and its length."""
    if isinstance(data, str):
        raise TypeError("a snapshot is bytes, not str")
    view = memoryview(data).cast("B")
    return (c_uint8 * len(view)).from_buffer_copy(view), len(view)


def _fsync_directory(directory):
    """Makes a rename in `directory` durable (POSIX; elsewhere a rename
    needs no such step, and directories cannot be opened)."""
    if os.name != "posix":
        return
    fd = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _restore(cls, data, *extra):
    """Unpickling: a new object of `cls` loaded from the snapshot."""
    return cls.load(data, *extra)


class _Snapshots:
    _save_name = None  # the save export
    _load_name = None  # the load export

    def save(self):
        """The object's state as bytes (a snapshot)."""
        save = native.lib().bind(self._save_name)
        with self._use() as handle:
            needed = c_size_t(0)
            status = save(handle, None, 0, byref(needed))
            if status != native.STATUS_BUFFER_TOO_SMALL:
                check(status)
            out = (c_uint8 * needed.value)()
            check(save(handle, out, needed.value, byref(needed)))
            return bytes(out)

    @classmethod
    def _load_handle(cls, export, data, *args):
        values, count = _data_array(data)
        self = cls._blank()
        handle = POINTER(cls._handle_type)()
        check(export(values, count, *args, byref(handle)))
        self._adopt(handle)
        return self

    @classmethod
    def load(cls, data):
        """A new object from a snapshot made by save()."""
        self = cls._load_handle(native.lib().bind(cls._load_name), data)
        self._restore_state()
        return self

    def dump(self, path):
        """Writes save() to `path` atomically: into a temporary file in the
        same directory, flushed and synced, then renamed over `path`, so the
        file holds either the old contents or the whole snapshot."""
        data = self.save()
        path = os.fspath(path)
        directory = os.path.dirname(os.path.abspath(path))
        fd, temporary = tempfile.mkstemp(dir=directory, prefix=".%s." % os.path.basename(path),
                                         suffix=".tmp")
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, path)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
        _fsync_directory(directory)

    @classmethod
    def open(cls, path, *args, **kwargs):
        """A new object from a file written by dump()."""
        with open(path, "rb") as f:
            data = f.read()
        return cls.load(data, *args, **kwargs)

    def _snapshot_extra(self):
        """What load() needs beside the bytes (a meter's distance function)."""
        return ()

    def __reduce__(self):
        return (_restore, (type(self), self.save()) + self._snapshot_extra())

    def __copy__(self):
        return type(self).load(self.save(), *self._snapshot_extra())

    def __deepcopy__(self, memo):
        extra = copy.deepcopy(self._snapshot_extra(), memo)
        return type(self).load(self.save(), *extra)
