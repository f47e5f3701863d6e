#!/usr/bin/env python3
"""Reads the history's CSV form with Python's CSV reader and compares it, cell for cell, with the records
as stored (JSON lines): the header names every key in order, each row holds each record's values (null as
an empty cell, numbers as decimal text)."""
import csv
import json
import sys


def main():
    csv_path, json_path = sys.argv[1], sys.argv[2]
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    with open(json_path, encoding="utf-8") as f:
        records = [json.loads(line, object_pairs_hook=list) for line in f if line.strip()]
    header, body = rows[0], rows[1:]
    if len(body) != len(records):
        sys.exit(f"{len(body)} rows for {len(records)} records")
    for number, (row, record) in enumerate(zip(body, records), start=1):
        keys = [key for key, _ in record]
        if header != keys:
            sys.exit(f"header {header} differs from the keys {keys}")
        expected = ["" if value is None else str(value) for _, value in record]
        if row != expected:
            sys.exit(f"row {number}: {row} differs from {expected}")
    print(f"{len(records)} records, {len(header)} columns, every cell as stored")


if __name__ == "__main__":
    main()
