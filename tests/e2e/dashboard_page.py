#!/usr/bin/python3
"""Loads the dashboard page in headless Chromium, with every host name but
127.0.0.1 unresolvable, and prints what the page shows as one JSON object:
the plan's headings and items, the feed's intents, the metrics after a
click, and what the page loaded and drew with (its requests, its libraries,
its font, its icons). Arguments: the page's URL and the path for a
screenshot."""

import json
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait


def main():
    url, shot = sys.argv[1], sys.argv[2]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1400,900", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get(url)
        wait = WebDriverWait(driver, 30)
        wait.until(ec.presence_of_element_located((By.ID, "plan")))
        plan = driver.find_element(By.ID, "plan")
        headings = [e.get_attribute("textContent") for e in plan.find_elements(By.CSS_SELECTOR, "h1, h3")]
        items = [[e.get_attribute("data-kind"), e.get_attribute("textContent")] for e in plan.find_elements(By.CSS_SELECTOR, "[data-kind]")]
        paragraphs = [e.get_attribute("textContent") for e in plan.find_elements(By.CSS_SELECTOR, "p")]
        # The plan comes from the first read, the metrics from the last: once
        # the plan is drawn the reads are done and the metrics not yet shown.
        wait.until(lambda d: d.execute_script("return document.fonts.status") == "loaded")
        metrics_before_click = len(driver.find_elements(By.ID, "metrics"))
        driver.save_screenshot(shot)
        driver.find_element(By.ID, "nav-feed").click()
        wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, ".checkpoint")))
        intents = [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".checkpoint .intent")]
        agents = [[e.find_element(By.CSS_SELECTOR, ".agent").text,
                   e.find_element(By.CSS_SELECTOR, "svg[data-icon]").get_attribute("data-icon"),
                   [i.text for i in e.find_elements(By.CSS_SELECTOR, ".impact")]]
                  for e in driver.find_elements(By.CSS_SELECTOR, ".checkpoint")]
        driver.find_element(By.ID, "nav-metrics").click()
        wait.until(ec.presence_of_element_located((By.ID, "total-checkpoints")))
        total = driver.find_element(By.ID, "total-checkpoints").text
        churn = [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".churn")]
        page = driver.execute_script("""
            return {
              react: window.React && React.version,
              react_dom: window.ReactDOM && ReactDOM.version,
              babel: !!window.Babel,
              font: document.fonts.check('800 16px "JetBrains Mono"'),
              nav_icons: document.querySelectorAll('nav svg[data-icon] path, nav svg[data-icon] rect').length > 0,
              nav_icon_names: Array.from(document.querySelectorAll('nav svg[data-icon]')).map(e => e.dataset.icon),
              active_nav_background: getComputedStyle(document.getElementById('nav-metrics')).backgroundColor,
              requests: performance.getEntriesByType('resource').map(e => e.name),
            };""")
        print(json.dumps({"headings": headings, "items": items, "paragraphs": paragraphs, "intents": intents,
                          "agents": agents, "total": total,
                          "churn": churn, "metrics_before_click": metrics_before_click, "page": page}))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
