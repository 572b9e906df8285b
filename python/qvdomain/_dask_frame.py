"""The accessor ``qvdomain`` on Dask's Series: each call of qvdomain.pandas
run on every partition (map_partitions), with the meta of its result."""

import numpy as _numpy
import pandas as _pd
from dask.dataframe.extensions import register_series_accessor as _register

from . import pandas as _frame

_NO_NA = _frame._UNSET  # pylint: disable=protected-access


def _matches_partition(part, rule, na):
    verdicts = _frame._matches(part, rule, na=na)  # pylint: disable=protected-access
    # Every partition has one dtype: the nullable one unless na is given.
    return verdicts if na is not _NO_NA else verdicts.astype("boolean")


def _counts_chunk(part, rule_set):
    return _pd.Series(rule_set.rule_counts(part.to_numpy(dtype=object), na=-1))


def _counts_sum(counts):
    # A frame of one row per partition (or per sum of them), a column per rule.
    return counts.sum()


def _counts_total(counts, rules):
    total = counts.sum()
    return _pd.Series(total.to_numpy(dtype=_numpy.int64), index=_pd.Index(rules, dtype=object, name="rule"),
                      name="count")


def _meta(series, dtype):
    return _pd.Series([], dtype=dtype, name=series.name)


@_register("qvdomain")
class DaskQVDomainAccessor:
    """``Series.qvdomain`` for Dask: the calls of ``qvdomain.pandas``, lazy,
    partition by partition; compute the result, or go on with it."""

    def __init__(self, series):
        self._series = series

    def matches(self, pattern, ignore_case=False, na=_NO_NA):
        """As pandas' ``Series.qvdomain.matches`` (a pattern, or rules of
        which any may match); without na, of dtype ``boolean``."""
        rule = _frame._pattern(pattern, ignore_case)  # pylint: disable=protected-access
        dtype = "boolean" if na is _NO_NA else bool
        return self._series.map_partitions(_matches_partition, rule, na, meta=_meta(self._series, dtype))

    def first_match(self, rules, ignore_case=False):
        """As pandas' ``Series.qvdomain.first_match`` (``Int64``, -1 for no rule)."""
        rule_set = _frame._rule_set(rules, ignore_case)  # pylint: disable=protected-access
        return self._series.map_partitions(_frame._first_match, rule_set, meta=_meta(self._series, "Int64"))

    def rule(self, rules, ignore_case=False):
        """As pandas' ``Series.qvdomain.rule`` (``string``, "" for no rule)."""
        rule_set = _frame._rule_set(rules, ignore_case)  # pylint: disable=protected-access
        return self._series.map_partitions(_frame._rule, rule_set, meta=_meta(self._series, "string"))

    def all_matches(self, rules, ignore_case=False):
        """As pandas' ``Series.qvdomain.all_matches`` (lists, [] for no rule)."""
        rule_set = _frame._rule_set(rules, ignore_case)  # pylint: disable=protected-access
        return self._series.map_partitions(_frame._all_matches, rule_set, meta=_meta(self._series, object))

    def rule_counts(self, rules, ignore_case=False):
        """As pandas' ``Series.qvdomain.rule_counts``: a lazy Series of one
        partition, the counts of every partition summed."""
        rule_set = _frame._rule_set(rules, ignore_case)  # pylint: disable=protected-access
        meta = _pd.Series([], dtype=_numpy.int64, index=_pd.Index([], dtype=object, name="rule"), name="count")
        return self._series.reduction(_counts_chunk, aggregate=_counts_total, combine=_counts_sum, meta=meta,
                                      chunk_kwargs={"rule_set": rule_set},
                                      aggregate_kwargs={"rules": rule_set.rules})
