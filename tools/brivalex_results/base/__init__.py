"""The base of brivalex-results: its errors, exit statuses, texts, statistics and intervals, which
every other layer may use."""
