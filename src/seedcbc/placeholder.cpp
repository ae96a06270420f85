namespace corvane::seedcbc {}
