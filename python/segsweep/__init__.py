"""Check and rewrite ANSI X12 EDI interchanges with segsweep's own engine.

The functions run the clean job of the segsweep program in this process: the
same scan, the same checks and the same output bytes, with no subprocess.

    clean(data, layout="/U", record_length=0) -> bytes
    clean_file(input, output, layout="/U", record_length=0) -> Result
    check(data_or_path) -> Result
    index(data) -> Index

A failed check raises ScanError (a ValueError) with the scan status, the
description the program logs, and where the failure lies; a file that cannot
be read or written raises OSError with its errno and filename. Layouts are the
program's options: "/W", "/U", "/LS", "/M", "/L", "/B" and "/BL" (the blocked
ones with a record_length). clean_file and the others let other Python
threads run while they work. Called from the main thread, they stop at Ctrl-C
(a signal whose handler raises, KeyboardInterrupt by default) and raise its
exception; clean_file then leaves no output and no temporary file.
"""

import os
import warnings
from dataclasses import dataclass, field
from typing import List, Optional, Union

from . import _native

__all__ = [
    "Group",
    "Index",
    "Interchange",
    "Notice",
    "RebuiltTrailer",
    "Result",
    "ScanError",
    "SeMismatch",
    "TransactionSet",
    "check",
    "clean",
    "clean_file",
    "index",
    "scan_engine_version",
]

#: The version text of the scan engine.
scan_engine_version: str = _native.scan_engine_version

BytesLike = Union[bytes, bytearray, memoryview]
PathLike = Union[str, bytes, os.PathLike]


class ScanError(ValueError):
    """The input failed its check: nothing was written.

    status
        The scan status the program reports (for example 105 for an
        interchange cut off, 108 to 114 for an envelope segment out of place);
        0 for an input that holds fewer than 3 segments to write.
    description
        The failure as the program's error log records it, its lines separated
        by CR LF; str() gives it on one line, as the program's report does.
    offset, line, column
        Where the offending segment begins: its byte offset in the input and
        its line and column counted from 1; None when the failure has no place.
    before, after
        The input's bytes just before and from that place, as the program
        quotes them ("<start of file>" and "<end of file>" included); None
        when there is no place.
    """

    def __init__(
        self,
        description: str,
        status: int,
        offset: Optional[int] = None,
        line: Optional[int] = None,
        column: Optional[int] = None,
        before: Optional[bytes] = None,
        after: Optional[bytes] = None,
    ) -> None:
        super().__init__(description)
        self.description = description
        self.status = status
        self.offset = offset
        self.line = line
        self.column = column
        self.before = before
        self.after = after

    def __str__(self) -> str:
        # One line, as the program's own line on standard error gives it.
        return self.description.replace("\r\n", "; ")

    def __reduce__(self):
        # Sent whole between processes (a cluster's workers and its client).
        return (
            ScanError,
            (
                self.description,
                self.status,
                self.offset,
                self.line,
                self.column,
                self.before,
                self.after,
            ),
        )


class Notice(UserWarning):
    """The warning clean() gives for each of the program's notices that its
    output differs from its input (segments outside transaction sets left
    out, a terminator added), which its bytes alone cannot tell. The other
    functions hand them back in Result.notices."""


@dataclass(frozen=True)
class RebuiltTrailer:
    """A GE or IEA written with other bytes than the input held (a count or
    control number that did not match)."""

    segment: str
    offset: int
    input: bytes
    written: bytes


@dataclass(frozen=True)
class SeMismatch:
    """An SE whose segment count disagrees with the segments counted; it is
    written as it stands."""

    offset: int
    se01: object
    counted: int


@dataclass(frozen=True)
class Result:
    """What a job that went through found and wrote.

    segments is the number of segments written (for check: that would be
    written); left_out the segments outside transaction sets that the output
    leaves out, the first at first_left_out; notices the program's lines that
    say the output differs from the input.
    """

    segments: int
    interchanges: int
    groups: int
    sets: int
    left_out: int = 0
    first_left_out: Optional[int] = None
    first_left_out_text: Optional[bytes] = None
    rebuilt: List[RebuiltTrailer] = field(default_factory=list)
    se_mismatches: List[SeMismatch] = field(default_factory=list)
    notices: List[str] = field(default_factory=list)


@dataclass(frozen=True)
class TransactionSet:
    """One transaction set ST ... SE. control_number is ST02 and
    se_segment_count SE01, as numbers."""

    offset: int
    length: int
    set_id: str
    control_number: int
    segment_count: int
    se_segment_count: int


@dataclass(frozen=True)
class Group:
    """One functional group GS ... GE. control_number is GS06 and
    ge_set_count GE01, as numbers."""

    offset: int
    length: int
    functional_id: str
    sender: str
    receiver: str
    date: str
    time: str
    control_number: int
    version: str
    set_count: int
    ge_set_count: int
    segment_count: int
    sets: List[TransactionSet]


@dataclass(frozen=True)
class Interchange:
    """One interchange ISA ... IEA. isa is the ISA as the scan read it (line
    breaks left out); sender, receiver and control_number are ISA06, ISA08
    and ISA13 without their padding; iea_group_count is IEA01."""

    offset: int
    length: int
    isa: bytes
    sender: str
    receiver: str
    control_number: str
    segment_count: int
    group_count: int
    iea_group_count: int
    ta1_count: int
    groups: List[Group]


@dataclass(frozen=True)
class Index:
    """The envelopes of an input, in input order, with their offsets."""

    interchanges: List[Interchange]

    @property
    def groups(self) -> List[Group]:
        """Every group, in input order."""
        return [g for i in self.interchanges for g in i.groups]

    @property
    def sets(self) -> List[TransactionSet]:
        """Every transaction set, in input order."""
        return [s for g in self.groups for s in g.sets]

    @property
    def segments(self) -> int:
        """The segments of all interchanges, ISA and IEA included."""
        return sum(i.segment_count for i in self.interchanges)


def _outcome(fields: dict) -> dict:
    kind = fields.pop("failure", None)
    if kind is None:
        return fields
    if kind == "scan":
        raise ScanError(
            fields["description"],
            fields["status"],
            fields["offset"],
            fields["line"],
            fields["column"],
            fields["before"],
            fields["after"],
        )
    if kind == "os":
        number, words = fields["errno"], fields["strerror"]
        if words is None:
            words = os.strerror(number)
        raise OSError(number, words, fields["filename"])
    if kind == "value":
        raise ValueError(fields["text"])
    if kind == "memory":
        raise MemoryError(fields["text"])
    raise RuntimeError(fields["text"])


def _result(fields: dict) -> Result:
    return Result(
        segments=fields["segments"],
        interchanges=fields["interchanges"],
        groups=fields["groups"],
        sets=fields["sets"],
        left_out=fields["left_out"],
        first_left_out=fields["first_left_out"],
        first_left_out_text=fields["first_left_out_text"],
        rebuilt=[RebuiltTrailer(*t) for t in fields["rebuilt"]],
        se_mismatches=[SeMismatch(*m) for m in fields["se_mismatches"]],
        notices=list(fields["notices"]),
    )


def clean(data: BytesLike, layout: str = "/U", record_length: int = 0) -> bytes:
    """Return the interchanges of `data` rewritten in `layout`.

    `data` is any contiguous buffer (bytes, bytearray, memoryview, mmap); it
    is read in place, not copied, and must not change during the call. The
    output is built in the bytes object returned. `layout` is one of "/W",
    "/U" (the default), "/LS", "/M", "/L", "/B" and "/BL"; the blocked layouts
    "/B" and "/BL" take a record_length greater than 0, the others none.

    Each of the program's notices that the output differs from the input
    (segments outside transaction sets left out, a terminator added) is
    given as a Notice warning; one that names the input calls it "(bytes)".
    Raises ScanError when the input fails its
    check (then nothing is returned), ValueError for an unknown layout or a
    wrong record_length.
    """
    fields = _outcome(_native.clean(data, layout, record_length))
    for notice in fields["notices"]:
        warnings.warn(notice, Notice, stacklevel=2)
    return fields["output"]


def clean_file(
    input: PathLike, output: PathLike, layout: str = "/U", record_length: int = 0
) -> Result:
    """Rewrite the file `input` into the file `output` in `layout`.

    The output appears whole or not at all, as the program writes it: a plain
    file is written under a temporary name beside it and renamed over its
    name when complete, so a failure leaves an old output as it was; a FIFO
    or device is written in place. Other Python threads run meanwhile.

    Returns the Result. Raises ScanError when the input fails its check,
    OSError (with errno and filename) when a file cannot be read or written,
    ValueError for an unknown layout, a wrong record_length, or an output
    that is the input.
    """
    fields = _outcome(
        _native.clean_file(os.fsdecode(input), os.fsdecode(output), layout, record_length)
    )
    return _result(fields)


def check(data_or_path: Union[BytesLike, PathLike]) -> Result:
    """Check an input as clean_file would, and write nothing.

    `data_or_path` is the input's bytes (bytes, bytearray, memoryview, mmap)
    or the name of its file (str or os.PathLike). Returns the Result of the
    check, with the segments an output would hold. Raises ScanError when the
    input fails, OSError when its file cannot be read.
    """
    if isinstance(data_or_path, (str, os.PathLike)):
        return _result(_outcome(_native.check_file(os.fsdecode(data_or_path))))
    return _result(_outcome(_native.check_bytes(data_or_path)))


def _set(values: tuple) -> TransactionSet:
    return TransactionSet(*values)


def _group(values: tuple) -> Group:
    return Group(*values[:-1], sets=[_set(s) for s in values[-1]])


def _interchange(values: tuple) -> Interchange:
    return Interchange(*values[:-1], groups=[_group(g) for g in values[-1]])


def index(data: BytesLike) -> Index:
    """Return the interchanges, groups and transaction sets of `data`.

    `data` is any contiguous buffer, read in place. Each envelope comes with
    its offset and length in `data`, its control number and its counts, as
    the scan found them. The input is checked as clean checks it, and
    ScanError raised when it fails, but an input with fewer than 3 segments
    is indexed too.
    """
    fields = _outcome(_native.index(data))
    return Index([_interchange(i) for i in fields["index"]])
