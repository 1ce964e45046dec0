#!/usr/bin/env python3
"""The README's examples, run as a user runs them: its Python examples on the files of a short
demo run made here, and its C++ host, which must be tests/package/host.cpp (that test builds and
runs it against an installed copy). Arguments: README, qnhost, demo set-up, scratch folder,
host.cpp."""
import os
import re
import shutil
import subprocess
import sys

readme, qnhost, setup, scratch, host_cpp = sys.argv[1:6]
text = open(readme, encoding="utf-8").read()

shutil.rmtree(scratch, ignore_errors=True)
demo = os.path.join(scratch, "build", "demo")
os.makedirs(demo)
env = dict(os.environ, BRIX_SIM_SETUP=setup)


def run_qnhost(*arguments):
    subprocess.run([qnhost, "--log-dir", demo, *arguments], env=env, check=True,
                   stdout=subprocess.DEVNULL)


# The demo's files, from a shorter run.
run_qnhost("stream", "--time", "0.2", "--out", os.path.join(demo, "run.t3r"))
run_qnhost("stream", "--replay", os.path.join(demo, "run.t3r"), "--out",
           os.path.join(demo, "run.t3pa"))
run_qnhost("stream", "--replay", os.path.join(demo, "run.t3r"), "--out",
           os.path.join(demo, "run.t3p"), "--clusters", os.path.join(demo, "run.clusters"))
run_qnhost("cluster", os.path.join(demo, "run.t3r"), "--out", os.path.join(demo, "run.csv"))

examples = re.findall(r"```python\n(.*?)```", text, re.S)
assert len(examples) >= 4, f"only {len(examples)} Python examples in {readme}"
for number, example in enumerate(examples, 1):
    # The system's Python: the one whose NumPy the scripts install.
    result = subprocess.run(["/usr/bin/python3", "-c", example], cwd=scratch,
                            capture_output=True, text=True)
    print(f"example {number}: {result.stdout.strip()}")
    if result.returncode != 0:
        sys.exit(f"example {number} failed:\n{example}\n{result.stderr}")

hosts = re.findall(r"```cpp\n(.*?)```", text, re.S)
if open(host_cpp, encoding="utf-8").read() not in hosts:
    sys.exit(f"the README's C++ host is not {host_cpp}")
print("the README's host is tests/package/host.cpp")
