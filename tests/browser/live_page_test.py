#!/usr/bin/env python3
"""The live view in headless Chromium while qnhost measures on a simulated readout in real time:
the image and the rate plot change, the hit count grows, the pointer reads a pixel, the image
switches to ToT on a log scale, and the page's Stop ends the run as Ctrl-C does. Usage: live_page_test.py QNHOST WORK_FOLDER (the screenshot is left there)."""
import os
import re
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

PATIENCE = 60  # seconds for any one thing the page should do; a hang fails instead of stalling


def start_qnhost(qnhost, work):
    setup = os.path.join(work, "live-setup.yaml")
    with open(setup, "w") as f:
        f.write('readouts: [{kind: timepix3, connection: "sim:1a2b", '
                'source: {kind: clusters, rate: 5.0e5, seed: 3}, pacing: realtime}]\n')
    env = dict(os.environ, BRIX_SIM_SETUP=setup)
    return subprocess.Popen([qnhost, "--log-dir", os.path.join(work, "logs"), "measure",
                             "--time", "120", "--live", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


def read_url(run):
    """The page's address, from qnhost's first line, read with a deadline."""
    found = {}

    def read():
        found["line"] = run.stdout.readline()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(PATIENCE)
    match = re.match(r"live:\s+(http://127\.0\.0\.1:\d+/#token=[0-9a-f]{32})$", found.get("line", "").strip())
    if not match:
        raise AssertionError(f"no live view address from qnhost: {found.get('line')!r}")
    return match.group(1)


def browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1280,1100", f"--user-data-dir={tempfile.mkdtemp(dir=work)}"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def page_state(driver):
    return driver.execute_script(
        "return {hits: document.getElementById('hits').textContent.replace(/[^0-9]/g, ''),"
        " image: document.getElementById('image').toDataURL(),"
        " rates: document.getElementById('ratePlot').toDataURL(),"
        " phase: document.getElementById('phase').textContent};")


def main():
    qnhost, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    run = start_qnhost(qnhost, work)
    driver = None
    try:
        url = read_url(run)
        driver = browser(work)
        driver.get(url)
        wait = WebDriverWait(driver, PATIENCE, poll_frequency=0.1)
        first = wait.until(lambda d: (s := page_state(d))["hits"] and int(s["hits"]) > 0 and s)
        later = wait.until(lambda d: (s := page_state(d))["image"] != first["image"]
                           and s["rates"] != first["rates"]
                           and int(s["hits"]) > int(first["hits"]) and s)
        assert later["phase"] == "running", later["phase"]
        driver.save_screenshot(os.path.join(work, "live_page.png"))
        # The pixel under the pointer, then the ToT plane on a log scale.
        ActionChains(driver).move_to_element_with_offset(driver.find_element(By.ID, "image"), 10, 20).perform()
        wait.until(lambda d: re.fullmatch(r"x \d+, y \d+: [\d,.]+ counts",
                                          d.find_element(By.ID, "pointer").text))
        driver.find_element(By.CSS_SELECTOR, "input[value=tot]").click()
        driver.find_element(By.ID, "log").click()
        wait.until(lambda d: d.find_element(By.ID, "scaleQuantity").text == "ToT (log)")
        driver.find_element(By.ID, "stop").click()
        wait.until(lambda d: page_state(d)["phase"] == "ended")
        out, err = run.communicate(timeout=PATIENCE)
        assert run.returncode == 130, f"exit {run.returncode}\n{out}\n{err}"
        assert "stopped:   from the live page" in out, out
        # A stop may leave the readout with data it never delivers; what arrived is whole.
        assert re.search(r"^received:  \d+ hits, the same as sent$", out, re.M), out
        driver.save_screenshot(os.path.join(work, "live_page_ended.png"))
        print(f"hits on the page: {first['hits']} then {later['hits']}; screenshots in {work}")
    finally:
        if driver is not None:
            driver.quit()
        if run.poll() is None:
            run.kill()
            run.wait()


if __name__ == "__main__":
    main()
