"""What the query test files share: results as plain rows, and errors a user can cause."""
import pytest


def rows(db, query, params=None):
    """Rows as values (one column) or tuples (several), in the result's column order."""
    result = db.execute(query, params) if params is not None else db.execute(query)
    columns = result.columns
    out = [tuple(row[c] for c in columns) for row in result.to_list()]
    return [r[0] for r in out] if len(columns) == 1 else out


def error_text(db, query, params=None):
    """The text of the error the query raises, which is never an internal error."""
    with pytest.raises(RuntimeError) as info:
        db.execute(query, params) if params is not None else db.execute(query)
    text = str(info.value)
    assert "Internal error" not in text, text
    return text
