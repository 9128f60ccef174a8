"""The self-contained HTML pages of the reports, filled from the native templates. A page
reads what it draws through a small protocol of its own, so it knows nothing of how the trials
behind it were run."""
