"""Snapshots of the stateful handle types: save() to bytes, load() from
bytes, dump() to a file written atomically, open() from a file, and
copying and pickling through the snapshot.

A class takes these by inheriting _Snapshots and naming its two exports;
_restore_state fills in what the object keeps beside its handle."""

import copy
import os
import tempfile
from ctypes import POINTER, byref, c_size_t, c_uint8
from typing import TYPE_CHECKING, Any, Tuple, Type, TypeVar, Union

from . import native
from .errors import check

_T = TypeVar("_T", bound="_Snapshots")
#: What a snapshot is read from: bytes, bytearray, memoryview, array.array.
BytesLike = Union[bytes, bytearray, memoryview, Any]


def _data_array(data: BytesLike) -> Tuple[Any, int]:
    """A copy of a bytes-like object as a ctypes byte array and its length."""
    if isinstance(data, str):
        raise TypeError("a snapshot is bytes, not str")
    view = memoryview(data).cast("B")
    return (c_uint8 * len(view)).from_buffer_copy(view), len(view)


def _fsync_directory(directory: str) -> None:
    """Makes a rename in `directory` durable (POSIX; elsewhere a rename
    needs no such step, and directories cannot be opened)."""
    if os.name != "posix":
        return
    fd = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _restore(cls: Any, data: bytes, *extra: Any) -> Any:
    """Unpickling: a new object of `cls` loaded from the snapshot."""
    return cls.load(data, *extra)


if TYPE_CHECKING:
    from .handles import _Handle as _Base  # every class with snapshots is one
else:
    _Base = object


class _Snapshots(_Base):
    _save_name: str  # the save export
    _load_name: str  # the load export

    def _restore_state(self) -> None:
        """Fills in what the object keeps beside its handle after a load."""

    def save(self) -> bytes:
        """The object's state as bytes: a snapshot, which load() turns into
        an equal object of its own, here or in another process.

        Returns:
            The snapshot (its layout is in docs/snapshot-format.md).

        Raises:
            ValueError: The object is closed.
        """
        data: bytes = self._call(self._save_taken, native.lib().bind(self._save_name))
        return data

    @staticmethod
    def _save_taken(handle: Any, save: Any) -> bytes:
        needed = c_size_t(0)
        status = save(handle, None, 0, byref(needed))
        if status != native.STATUS_BUFFER_TOO_SMALL:
            check(status)
        out = (c_uint8 * needed.value)()
        check(save(handle, out, needed.value, byref(needed)))
        return bytes(out)

    @classmethod
    def _load_handle(cls: Type[_T], export: Any, data: BytesLike, *args: Any) -> _T:
        values, count = _data_array(data)
        self: _T = cls._blank()
        handle = POINTER(cls._handle_type)()
        check(export(values, count, *args, byref(handle)))
        self._adopt(handle)
        return self

    @classmethod
    def load(cls: Type[_T], data: BytesLike) -> _T:
        """A new object from a snapshot made by save().

        Args:
            data: The snapshot, as bytes or any bytes-like object.

        Returns:
            The object, with a handle of its own.

        Raises:
            InvalidArgumentError: The library refuses the snapshot; the
                message says why (e.g. "snapshot: bad magic").
            TypeError: `data` is a str.
        """
        self = cls._load_handle(native.lib().bind(cls._load_name), data)
        self._restore_state()
        return self

    def dump(self, path: "Union[str, os.PathLike[str]]") -> None:
        """Writes save() to `path` atomically: into a temporary file in the
        same directory, flushed and synced, then renamed over `path`, so the
        file holds either the old contents or the whole snapshot.

        Args:
            path: The file to write.

        Raises:
            ValueError: The object is closed.
            OSError: The file cannot be written.
        """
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
    def open(cls: Type[_T], path: "Union[str, os.PathLike[str]]", *args: Any,
             **kwargs: Any) -> _T:
        """A new object from a file written by dump().

        Args:
            path: The file.
            *args: Passed on to load() (a meter's distance function).
            **kwargs: Passed on to load().

        Returns:
            The object.

        Raises:
            InvalidArgumentError: The library refuses the file's contents.
            OSError: The file cannot be read.
        """
        with open(path, "rb") as f:
            data = f.read()
        return cls.load(data, *args, **kwargs)

    def _snapshot_extra(self) -> Tuple[Any, ...]:
        """What load() needs beside the bytes (a meter's distance function)."""
        return ()

    def __reduce__(self) -> Any:
        return (_restore, (type(self), self.save()) + self._snapshot_extra())

    def __copy__(self: _T) -> _T:
        return type(self).load(self.save(), *self._snapshot_extra())

    def __deepcopy__(self: _T, memo: Any) -> _T:
        extra = copy.deepcopy(self._snapshot_extra(), memo)
        return type(self).load(self.save(), *extra)
