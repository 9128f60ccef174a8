"""The live page: a run shown and steered in the browser while it goes, and driving by keyboard."""
