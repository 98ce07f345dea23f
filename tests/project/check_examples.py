#!/usr/bin/env python3
"""Checks the example projects against the project schema: every examples/**/*.montage.json
file and every JSON block of the README that holds a project ("version" and "scenes").
Also checks that the schema refuses what the reader refuses (a few bad projects)."""
import json
import pathlib
import re
import sys

import jsonschema

root = pathlib.Path(sys.argv[1])
schema = json.loads((root / "schemas/montage-project.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

examples = {str(path.relative_to(root)): json.loads(path.read_text())
            for path in sorted(root.glob("examples/**/*.montage.json"))}
readme = (root / "README.md").read_text()
failures = []
for number, block in enumerate(re.findall(r"```json\n(.*?)```", readme, re.S)):
    try:
        document = json.loads(block)
    except json.JSONDecodeError as error:
        # Other JSON in the README may be abridged; a project must be whole.
        if '"scenes"' in block:
            failures.append(f"README.md, JSON block {number + 1}: not valid JSON: {error}")
        continue
    if isinstance(document, dict) and "version" in document and "scenes" in document:
        examples[f"README.md, project block {number + 1}"] = document

if len(examples) < 2:
    failures.append(f"expected example projects in examples/ and the README, found {sorted(examples)}")
for name, document in examples.items():
    for error in validator.iter_errors(document):
        failures.append(f"{name}: {'/'.join(map(str, error.path))}: {error.message}")

bad = [
    {"version": 2, "scenes": [{"template": "B"}]},
    {"version": 1, "scenes": []},
    {"version": 1, "scenes": [{"template": "B", "secnds": 3}]},
    {"version": 1, "scenes": [{"template": "B", "title": "T"}]},
    {"version": 1, "scenes": [{"template": "B", "transition": {"kind": "wipe", "seconds": 1}}]},
    {"version": 1, "output": {"size": "1920 by 1080"}, "scenes": [{"template": "B"}]},
    {"version": 1, "scenes": [{"template": "B", "clipSound": 2}]},
    {"version": 1, "sync": "bars", "scenes": [{"template": "B"}]},
    {"version": 1, "scenes": [{"template": "B", "sync": "beat"}]},
]
for document in bad:
    if validator.is_valid(document):
        failures.append(f"the schema accepts a bad project: {json.dumps(document)}")

for failure in failures:
    print(failure)
print(f"checked {len(examples)} example projects and {len(bad)} bad ones")
sys.exit(1 if failures else 0)
