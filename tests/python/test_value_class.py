import inspect

import pytest

import tessarn
from tessarn import Value


def test_module_frame():
    assert tessarn.__version__ == "0.0.1"
    for hidden in ("Transaction", "QueryBuilder", "DbStats"):
        assert not hasattr(tessarn, hidden)


@pytest.mark.parametrize(
    "value, text",
    [
        (Value.null(), "Null"),
        (Value.boolean(True), "Bool(true)"),
        (Value.integer(-5), "Int64(-5)"),
        (Value.float(1.0), "Float64(1)"),
        (Value.float(3), "Float64(3)"),
        (Value.float(float("nan")), "Float64(NaN)"),
        (Value.string('a"\n'), 'String("a\\"\\n")'),
    ],
)
def test_str_and_repr(value, text):
    assert str(value) == text
    assert repr(value) == f"Value({text})"


def test_accessors_do_not_convert_between_kinds():
    assert Value.integer(5).as_int() == 5
    assert Value.float(2.5).as_float() == 2.5
    assert Value.boolean(False).as_bool() is False
    assert Value.string("x").as_str() == "x"
    assert Value.null().is_null() and not Value.integer(0).is_null()
    cases = [
        (Value.integer(5).as_float, "Value is not a float"),
        (Value.float(5.0).as_int, "Value is not an integer"),
        (Value.integer(1).as_bool, "Value is not a boolean"),
        (Value.null().as_str, "Value is not a string"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=f"^{message}$"):
            call()


def test_constructor_argument_checks():
    with pytest.raises(TypeError):
        Value()
    with pytest.raises(TypeError, match="'v'"):
        Value.boolean(1)
    with pytest.raises(TypeError, match="'v'"):
        Value.integer(1.5)
    with pytest.raises(TypeError, match="'v'"):
        Value.float("1")
    with pytest.raises(TypeError, match="'v'"):
        Value.string(b"x")
    with pytest.raises(OverflowError):
        Value.integer(2**63)
    with pytest.raises(OverflowError, match="too large to convert to float"):
        Value.float(10**400)
    assert Value.integer(-(2**63)).as_int() == -(2**63)


def test_docstrings_and_signatures():
    assert Value.__doc__ == "Python-wrapped Value type."
    assert inspect.signature(Value.integer) == inspect.Signature(
        [inspect.Parameter("v", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    )
    assert Value.null.__doc__.strip() == "Create a null value."
    assert Value.as_str.__doc__.strip() == "Get string value."
    assert str(inspect.signature(Value.is_null)) == "(self)"
