namespace corvane::npbs {}
