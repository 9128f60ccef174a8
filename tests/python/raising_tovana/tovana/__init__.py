"""A tovana package whose hal fails while it is imported."""
