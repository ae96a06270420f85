namespace corvane::cli {}
