import datetime
import threading
import inspect

import pytest

import tessarn


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def test_plan_text(db):
    assert db.explain("MATCH (n:Person) RETURN n") == (
        'Return(ReturnOp { items: [ReturnItem { expression: Variable("n"), alias: None }], distinct: false, '
        'input: NodeScan(NodeScanOp { variable: "n", label: Some("Person"), input: None }) })\n'
        "Estimated rows:\n"
        "  NodeScan (n:Person): ~0"
    )
    # Filters move down to the scan; parameters become literals.
    plan = db.explain("MATCH (a)-[:KNOWS]->(b) WHERE a.age > $min RETURN b", {"min": 30})
    assert plan.index("Expand(") < plan.index("Filter(") < plan.index("NodeScan(")
    assert 'predicate: Binary { left: Property { variable: "a", property: "age" }, op: Gt, right: Literal(Int64(30)) }' in plan
    # Without a parameter map, parameters stay in the plan.
    assert 'Parameter("min")' in db.explain("MATCH (n) WHERE n.age > $min RETURN n")
    # Values convert as for execute.
    when = datetime.datetime(2020, 1, 2)
    plan = db.explain(
        "MATCH (n) WHERE n.x = $s AND n.y = $l AND n.z = $t RETURN n LIMIT $k",
        {"s": "Zoë", "l": [1, 2.5, None], "t": when, "k": 3, "unused": b"x"},
    )
    assert 'Literal(String("Zoë"))' in plan
    assert "Literal(List([Int64(1), Float64(2.5), Null]))" in plan
    assert "Literal(Timestamp(" in plan
    assert plan.startswith("Limit(LimitOp { count: 3, input: Return(")


def test_pattern_restrictions_and_joins(db):
    plan = db.explain("MATCH (a:Person {name: 'Ann'}), (b) MATCH (a)-[:KNOWS]->(c:A:B) RETURN c")
    # The second MATCH expands from the bound a rather than scanning and joining it again.
    assert "join_type: Cross" in plan and "join_type: Inner" not in plan
    assert 'Expand(ExpandOp { from_variable: "a", to_variable: "c"' in plan
    assert 'FunctionCall { name: "hasLabel", args: [Variable("c"), Literal(String("A"))] }' in plan
    assert 'Binary { left: Property { variable: "a", property: "name" }, op: Eq, right: Literal(String("Ann")) }' in plan


def test_errors_are_raised_like_execute(db):
    with pytest.raises(RuntimeError) as syntax:
        db.explain("MATCH (n RETURN n")
    message = str(syntax.value)
    assert message.startswith("syntax error: Expected RParen")
    assert message.splitlines()[-1] == "   |          ^^^^^^"
    with pytest.raises(RuntimeError, match=r"^syntax error: Query nested too deeply"):
        db.explain("MATCH (n) WHERE " + "(" * 100000 + "1")
    with pytest.raises(RuntimeError) as semantic:
        db.explain("MATCH (n) RETURN m")
    assert str(semantic.value) == "semantic error: Undefined variable 'm'"
    cases = [
        ("MATCH (n) WHERE n.age > $min RETURN n", {}, "semantic error: Missing parameter: $min"),
        ("MATCH (n) RETURN n LIMIT $k", {"k": -1},
         "semantic error: LIMIT parameter $k must be a non-negative integer, got Int64(-1)"),
        ("MATCH (n) RETURN n SKIP 1 + 1", None,
         "semantic error: SKIP requires a non-negative integer literal or a parameter"),
        ("CREATE (a)-[:R|S]->(b)", None, "semantic error: CREATE needs exactly one type for each edge"),
        ("CREATE NODE TYPE T", None, "semantic error: Schema statements not yet supported"),
    ]
    for query, params, text in cases:
        with pytest.raises(RuntimeError) as err:
            db.explain(query, params)
        assert str(err.value) == text


def test_argument_checks(db):
    with pytest.raises(ValueError, match=r"^Unsupported Python type: "):
        db.explain("MATCH (n) RETURN n", {"x": object()})
    with pytest.raises(TypeError, match="params"):
        db.explain("MATCH (n) RETURN n", [("x", 1)])
    with pytest.raises(TypeError, match="params"):
        db.explain("MATCH (n) RETURN n", {1: 1})
    with pytest.raises(TypeError, match="query"):
        db.explain(5)
    assert db.explain(query="MATCH (n) RETURN n", params=None).startswith("Return(")
    assert str(inspect.signature(tessarn.TessarnDB.explain)) == "(self, query, params=None)"


def test_explain_on_uninitialized_instance_raises():
    raw = tessarn.TessarnDB.__new__(tessarn.TessarnDB)
    with pytest.raises(TypeError):
        raw.explain("MATCH (n) RETURN n")


def test_largest_queries_fit_a_small_thread_stack(db):
    # The largest queries the parser's caps admit go through every stage on a 512 KiB thread stack.
    depth = 63  # one below the nesting cap
    queries = [
        "MATCH (a)" + " WITH DISTINCT a WHERE a.x = 1" * 664 + " RETURN a",
        "MATCH (a)" + "->()" * 998 + " RETURN a",
        "MATCH (a)" + ", (b)" * 998 + " RETURN a",
        "INSERT (a)" + ", ()" * 998,
        "MATCH (n) WHERE " + "(" * depth + "1" + ")" * depth + " RETURN n",
        "MATCH (n) WHERE " + "NOT " * depth + "true RETURN n",
        "MATCH (n) RETURN " + "[" * depth + "1" + "]" * depth,
        "MATCH (n) RETURN " + "toString(" * depth + "1" + ")" * depth,
        "MATCH (a) WHERE " + "EXISTS { MATCH (a) WHERE " * (depth // 2) + "true" + " }" * (depth // 2) + " RETURN a",
        "MATCH (n) WHERE n.x = 0" + " OR n.x = $p" * 20000 + " RETURN n",
    ]
    outcomes = []

    def run():
        for query in queries:
            try:
                db.explain(query, {"p": 1})
                outcomes.append("ok")
            except RuntimeError as error:
                outcomes.append(str(error).splitlines()[0])

    old = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    assert outcomes == ["ok"] * len(queries)


def test_text_after_a_statement_is_refused(db):
    with pytest.raises(RuntimeError) as err:
        db.explain("MATCH (n) RETURN n; DROP everything")
    assert str(err.value) == (
        "syntax error: Expected end of query\n"
        "  --> query:1:21\n"
        "   |\n"
        " 1 | MATCH (n) RETURN n; DROP everything\n"
        "   |                     ^^^^"
    )
    assert db.explain("MATCH (n) RETURN n;") == db.explain("MATCH (n) RETURN n")


def test_nul_byte_keeps_the_whole_error_text(db):
    with pytest.raises(RuntimeError) as err:
        db.explain("MATCH (n)\0 RETURN n")
    assert str(err.value) == (
        "syntax error: Expected RETURN\n"
        "  --> query:1:10\n"
        "   |\n"
        " 1 | MATCH (n)\0 RETURN n\n"
        "   |          ^"
    )
