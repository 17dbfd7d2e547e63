var RuntimeVersion = "2026.10.1-next.6"
