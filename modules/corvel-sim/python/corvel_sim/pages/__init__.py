"""The self-contained HTML pages of the reports, filled from the native templates."""
