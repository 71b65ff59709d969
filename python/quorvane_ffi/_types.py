"""The types the binding's annotations use: what the functions take and
what the batches return. NumPy's types are named only for type checkers;
the binding itself imports NumPy on the first batch call, if at all."""

import array
from typing import TYPE_CHECKING, Any, List, Sequence, SupportsFloat, SupportsIndex, Union

if TYPE_CHECKING:
    import numpy
    import numpy.typing

    FloatArray = numpy.typing.NDArray[numpy.float64]
    BoolArray = numpy.typing.NDArray[numpy.bool_]
    ArrayLike = Union[numpy.typing.NDArray[Any], "array.array[Any]", memoryview]
else:
    FloatArray = BoolArray = ArrayLike = Any

#: A real number: a float, an int with an exact double, or anything float()
#: takes (a NumPy scalar, a Fraction). Complex numbers are refused.
Real = SupportsFloat
#: A non-negative integer, or anything operator.index() takes.
Integer = SupportsIndex
#: A one-dimensional array of real numbers: a sequence, or a buffer
#: (array.array, memoryview, a NumPy array).
Reals = Union[Sequence[SupportsFloat], ArrayLike]
#: A one-dimensional array of integers.
Integers = Union[Sequence[SupportsIndex], ArrayLike]
#: A one-dimensional array of truth values.
Flags = Union[Sequence[object], ArrayLike]
#: A two-dimensional array of real numbers: equally long rows, or a buffer;
#: where a batch takes one value per item, a one-dimensional array too.
RealRows = Union[Sequence[Sequence[SupportsFloat]], Sequence[SupportsFloat], ArrayLike]
#: A two-dimensional array of truth values.
FlagRows = Union[Sequence[Sequence[object]], ArrayLike]
#: Rows of bools a batch returns: a NumPy array with NumPy, else lists.
BoolRows = Union[BoolArray, List[List[bool]]]
#: Rows of floats a batch returns: a NumPy array with NumPy, else lists.
FloatRows = Union[FloatArray, List[List[float]]]
