"""Charts and exports of result files: plots, CSV and Markdown, and the formats of other
benchmark engines."""
