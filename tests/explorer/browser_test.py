#!/usr/bin/python3
"""The explorer page in headless Chromium, against a fractal-serve of its own.

    browser_test.py --serve FRACTAL_SERVE --fractal FRACTAL [unittest options]
    browser_test.py --serve FRACTAL_SERVE --fractal FRACTAL --screenshot OUT.png

The first form runs the tests: the server is started on a free port, the page
is panned and zoomed with the mouse, and its view, its fragment and its
command are checked, the map's pixels against fractal --png of the command
the page shows. The second only takes the README's picture of the page.
Exits 77 (skipped) when Chromium, its driver, Selenium or PIL is missing.
"""

import argparse
import ctypes
import io
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

MISSING = [name for name in ('chromium', 'chromedriver') if shutil.which(name) is None]
try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError:
    MISSING.append('python3-selenium')
try:
    from PIL import Image, ImageChops
except ImportError:
    MISSING.append('python3-pil')

ARGS = None
# The viewport: the map is what the panel (320 px with its border) leaves,
# 599 x 480 pixels, odd on purpose (the view's centre falls inside a pixel).
VIEWPORT = (919, 480)
MAP_SIZE = (599, 480)
TIMEOUT = 30  # seconds for any one wait


def die_with_parent():
    """In the child: SIGTERM when the test's process ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Server:
    """fractal-serve on a free port of the loopback, its output in files of
    `directory` (a pipe left unread could stall it); stopped by stop()."""

    def __init__(self, path, directory):
        self.out_path = os.path.join(directory, 'serve.out')
        self.err_path = os.path.join(directory, 'serve.err')
        with open(self.out_path, 'wb') as out, open(self.err_path, 'wb') as err:
            self.process = subprocess.Popen([path, '--port', '0', '--threads', '2'], stdout=out,
                                            stderr=err, preexec_fn=die_with_parent)
        try:
            line = wait_for('the URL fractal-serve prints', self.first_line)
        except AssertionError:
            self.stop()
            raise
        if not line.startswith('http://'):
            self.stop()
            raise RuntimeError(f'fractal-serve printed {line!r} instead of its URL')
        self.url = line.strip()

    def first_line(self):
        with open(self.out_path, encoding='utf-8', errors='replace') as out:
            line = out.readline()
        if line.endswith('\n'):
            return line
        if self.process.poll() is not None:
            return f'nothing (it ended with status {self.process.returncode})'
        return None

    def stop(self):
        """Stops it (SIGTERM); returns its exit status and standard error."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        with open(self.err_path, encoding='utf-8', errors='replace') as err:
            return self.process.returncode, err.read()


def start_browser(profile, viewport=VIEWPORT):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium')
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                     # One CSS pixel is one screen pixel, in sRGB as the PNGs are.
                     '--force-device-scale-factor=1', '--force-color-profile=srgb',
                     '--hide-scrollbars', f'--user-data-dir={profile}',
                     # No traffic but the page's own.
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--disable-default-apps', '--no-first-run',
                     '--disable-extensions'):
        options.add_argument(argument)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    service = Service(executable_path=shutil.which('chromedriver'),
                      popen_kw={'preexec_fn': die_with_parent})
    driver = webdriver.Chrome(options=options, service=service)
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': viewport[0], 'height': viewport[1], 'deviceScaleFactor': 1, 'mobile': False})
    return driver


def wait_for(what, condition, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f'timed out waiting for {what}')
        time.sleep(0.05)


# True once every tile of the view is loaded and shown in full: the layer said
# so, no tile is fading in, and no tile of another zoom is left.
TILES_SETTLED = """
const tiles = [...document.querySelectorAll('#map img.leaflet-tile')];
return document.documentElement.dataset.tiles === 'loaded' && tiles.length > 0 &&
  tiles.every((t) => t.complete && t.naturalWidth === 256 &&
                     t.classList.contains('leaflet-tile-loaded') &&
                     getComputedStyle(t).opacity === '1') &&
  new Set(tiles.map((t) => t.parentNode)).size === 1;
"""


def fields(fragment):
    """The fragment's fields, as the page writes them (key=value&...)."""
    return dict(part.split('=', 1) for part in fragment.lstrip('#').split('&') if '=' in part)


def window_of(command):
    """XMIN, XMAX, YMIN, YMAX and W, H of a fractal --png command line."""
    words = shlex.split(command)
    window = next(w for w in words if w.startswith('--window='))[len('--window='):]
    size = words[words.index('--size') + 1]
    return [float(v) for v in window.split(',')], [int(v) for v in size.split('x')]


class Page:
    """The explorer in the browser, and what a test does with it."""

    def __init__(self, driver, url):
        self.driver = driver
        self.url = url

    def load(self, fragment=''):
        """A new load of the page (not a move within it), at a fragment."""
        self.driver.get('about:blank')
        self.driver.get(self.url + fragment)
        self.settle()

    def settle(self):
        wait_for('the tiles', lambda: self.driver.execute_script(TILES_SETTLED))
        # Twice in a row: a pan's last frame may start more tiles.
        time.sleep(0.1)
        wait_for('the tiles', lambda: self.driver.execute_script(TILES_SETTLED))

    def fragment(self):
        return fields(self.driver.execute_script('return location.hash'))

    def text(self, element_id):
        return self.driver.find_element('id', element_id).text

    def command(self):
        return self.text('command')

    def render_scale(self, k):
        Select(self.driver.find_element('id', 'render-scale')).select_by_value(str(k))

    def set_field(self, element_id, value):
        field = self.driver.find_element('id', element_id)
        field.clear()
        field.send_keys(str(value), Keys.TAB)  # the change event

    def choose(self, element_id, value):
        Select(self.driver.find_element('id', element_id)).select_by_value(value)

    def pointer_at(self, x, y, *then):
        """The mouse to the map's container point (x, y) (the map is at 0, 0),
        then the pointer actions named, as 'click' or 'double_click'."""
        actions = ActionBuilder(self.driver)
        actions.pointer_action.move_to_location(x, y)
        for action in then:
            getattr(actions.pointer_action, action)()
        actions.perform()

    def wheel(self, x, y, delta_y):
        actions = ActionBuilder(self.driver)
        actions.wheel_action.scroll(x=x, y=y, delta_x=0, delta_y=delta_y)
        actions.perform()

    def drag(self, x, y, dx, dy):
        """A drag from container point (x, y) by (dx, dy), in ten moves."""
        actions = ActionBuilder(self.driver, duration=50)
        pointer = actions.pointer_action
        pointer.move_to_location(x, y)
        pointer.pointer_down()
        for i in range(1, 11):
            pointer.move_to_location(x + dx * i // 10, y + dy * i // 10)
        pointer.pause(0.3)  # still before the release: no inertia after it
        pointer.pointer_up()
        actions.perform()

    def map_pixels(self):
        """The map's pixels on screen (RGB), without Leaflet's controls over it."""
        self.driver.execute_script(
            "document.querySelector('.leaflet-control-container').style.display = 'none'")
        shot = Image.open(io.BytesIO(self.driver.get_screenshot_as_png())).convert('RGB')
        self.driver.execute_script(
            "document.querySelector('.leaflet-control-container').style.display = ''")
        box = self.driver.execute_script(
            "const r = document.getElementById('map').getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom];")
        return shot.crop(tuple(int(v) for v in box))

    def console_problems(self):
        return [e for e in self.driver.get_log('browser') if e['level'] in ('SEVERE', 'WARNING')]

    def foreign_requests(self):
        names = self.driver.execute_script(
            "return performance.getEntriesByType('resource').map((e) => e.name)")
        return [n for n in names if not n.startswith(self.url) and not n.startswith('data:')]


def render(command, directory):
    """The picture of a command the page shows, by the fractal under test."""
    words = shlex.split(command)
    assert words[:3] == ['fractal', '--png', 'fractal.png'], command
    out = os.path.join(directory, 'fractal.png')
    subprocess.run([ARGS.fractal, '--png', out] + words[3:] + ['--quiet'], check=True,
                   stdout=subprocess.DEVNULL)
    with Image.open(out) as picture:
        return picture.convert('RGB')


class ExplorerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.server = Server(ARGS.serve, cls.scratch.name)
        cls.driver = None
        try:
            cls.driver = start_browser(os.path.join(cls.scratch.name, 'profile'))
        except BaseException:
            cls.close()
            raise
        cls.page = Page(cls.driver, cls.server.url)

    @classmethod
    def close(cls):
        """Quits the browser and stops the server, if they still run; returns
        the server's exit status and standard error."""
        try:
            if cls.driver is not None:
                cls.driver.quit()
                cls.driver = None
        finally:
            ended = cls.server.stop()
            cls.server = None
            cls.scratch.cleanup()
        return ended

    @classmethod
    def tearDownClass(cls):
        status, errors = cls.close()
        # A clean stop, and nothing said (a sanitizer's report would be).
        if (status, errors) != (0, ''):
            raise AssertionError(f'fractal-serve ended with status {status}: {errors}')

    def setUp(self):
        self.driver.get_log('browser')  # what an earlier test left

    def tearDown(self):
        self.assertEqual(self.page.console_problems(), [])
        self.assertEqual(self.page.foreign_requests(), [])

    def assertMatchesRender(self):
        """The map on screen is fractal --png of the page's command, pixel for pixel.

        The tiles are PNGs drawn at their own size (one CSS pixel per pixel at
        device scale 1) at whole-pixel offsets, in sRGB: nothing scales or
        converts them, so the bound is no difference at all."""
        self.page.render_scale(1)
        command = self.page.command()
        (xmin, xmax, ymin, ymax), (width, height) = window_of(command)
        self.assertEqual((width, height), MAP_SIZE)
        screen = self.page.map_pixels()
        picture = render(command, self.scratch.name)
        self.assertEqual(screen.size, picture.size)
        difference = ImageChops.difference(screen, picture)
        self.assertIsNone(difference.getbbox(),
                          f'{command}: the map differs from the render, in box '
                          f'{difference.getbbox()}, by up to {difference.getextrema()}')

    def test_wheel_zoom_and_drag_pan_keep_view_fragment_and_command_together(self):
        self.page.load('#x=-0.75&y=0&z=1&iterations=100&colormap=viridis&values=smooth')
        self.page.render_scale(1)
        self.assertEqual(self.page.fragment()['x'], '-0.75')  # a pixel's point stays as given
        (xmin, _, _, ymax), _ = window_of(self.page.command())
        s = 2.0 ** -7
        self.assertEqual((xmin, ymax), (-0.75 - 299 * s, 240 * s))

        # One notch of the wheel: one zoom level in, the point under the
        # cursor staying under it.
        cursor = (400, 140)
        self.page.pointer_at(*cursor)
        self.page.wheel(*cursor, -100)
        wait_for('the zoom', lambda: self.page.fragment().get('z') == '2')
        self.page.settle()
        (xmin2, _, _, ymax2), _ = window_of(self.page.command())
        self.assertEqual((xmin2 + cursor[0] * s / 2, ymax2 - cursor[1] * s / 2),
                         (xmin + cursor[0] * s, ymax - cursor[1] * s))

        # A drag 120 px right and 40 px down in ten moves: the view moves left
        # and up by as much but the first move's (Leaflet's drag starts there,
        # past its click tolerance, without a jump).
        self.page.drag(300, 200, 120, 40)
        self.page.settle()
        panned = self.page.fragment()
        self.assertEqual(panned['z'], '2')
        step = s / 2
        command = self.page.command()
        (xmin, xmax, ymin, ymax), (width, height) = window_of(command)
        self.assertEqual((xmin, ymax), (xmin2 - 108 * step, ymax2 + 36 * step))

        # The fragment, the window box and the command say the same view.
        self.assertEqual((float(panned['x']), float(panned['y'])),
                         (xmin + 299 * step, ymax - 240 * step))
        self.assertEqual(float(self.page.text('view-width')), xmax - xmin)
        self.assertEqual(float(self.page.text('view-pixel')), step)
        for word in ('--iterations 100', '--colormap viridis', '--values smooth'):
            self.assertIn(word, command)
        self.assertNotIn('--julia', command)
        self.assertMatchesRender()

        # A double click: one zoom level in about the clicked point.
        self.page.pointer_at(*cursor, 'double_click')
        wait_for('the zoom', lambda: self.page.fragment().get('z') == '3')
        self.page.settle()
        (xmin3, _, _, ymax3), _ = window_of(self.page.command())
        self.assertEqual((xmin3 + cursor[0] * step / 2, ymax3 - cursor[1] * step / 2),
                         (xmin + cursor[0] * step, ymax - cursor[1] * step))
        xmin, ymax, step = xmin3, ymax3, step / 2

        # Four times finer: the same top-left point, steps a quarter.
        self.page.render_scale(4)
        (xmin4, xmax4, ymin4, ymax4), size4 = window_of(self.page.command())
        self.assertEqual(size4, [4 * MAP_SIZE[0], 4 * MAP_SIZE[1]])
        self.assertEqual((xmin4, ymax4), (xmin, ymax))
        self.assertEqual(xmax4, xmin + (4 * MAP_SIZE[0] - 1) * step / 4)
        self.assertEqual(ymin4, ymax - (4 * MAP_SIZE[1] - 1) * step / 4)

    def test_reload_and_shared_link_show_the_same_view(self):
        self.page.load('#x=-0.1015625&y=0.953125&z=5&iterations=300&colormap=magma'
                       '&values=count&map=cycle=24')
        self.page.drag(200, 200, -33, 17)
        self.page.settle()
        self.page.render_scale(2)
        command, fragment = self.page.command(), self.page.fragment()
        self.assertIn('--iterations 300 --colormap magma --values count --map cycle=24', command)
        self.driver.refresh()
        self.page.settle()
        self.page.render_scale(2)
        self.assertEqual(self.page.command(), command)
        self.assertEqual(self.page.fragment(), fragment)
        # A link edited by hand moves the map there.
        self.driver.execute_script("location.hash = '#x=0.25&y=0&z=3&iterations=50'")
        wait_for('the new view', lambda: self.page.fragment().get('z') == '3')
        self.page.settle()
        got = self.page.fragment()
        self.assertEqual((got['x'], got['y'], got['iterations']), ('0.25', '0', '50'))

    def test_julia_here_takes_the_point_under_the_cursor(self):
        self.page.load('#x=-0.75&y=0.25&z=2&iterations=200&colormap=grey&values=smooth')
        self.page.render_scale(1)
        (xmin, _, _, ymax), _ = window_of(self.page.command())
        s = 2.0 ** -8
        self.driver.find_element('id', 'julia-here').click()
        self.page.pointer_at(150, 90, 'click')
        wait_for('the Julia set', lambda: 'julia' in self.page.fragment())
        self.page.settle()
        c = [xmin + 150 * s, ymax - 90 * s]
        self.assertEqual([float(v) for v in self.page.fragment()['julia'].split(',')], c)
        julia = next(w for w in shlex.split(self.page.command()) if w.startswith('--julia='))
        self.assertEqual([float(v) for v in julia[len('--julia='):].split(',')], c)
        self.assertMatchesRender()
        # Back to the Mandelbrot set, where it was.
        self.driver.find_element('id', 'set-mandelbrot').click()
        self.page.settle()
        back = self.page.fragment()
        self.assertNotIn('julia', back)
        self.assertEqual((back['x'], back['y'], back['z']), ('-0.75', '0.25', '2'))

        # A right click offers the same for the point under it.
        self.page.pointer_at(420, 333, 'context_click')
        self.driver.find_element('css selector', '.leaflet-popup button.julia-popup').click()
        wait_for('the Julia set', lambda: 'julia' in self.page.fragment())
        self.page.settle()
        self.assertEqual([float(v) for v in self.page.fragment()['julia'].split(',')],
                         [xmin + 420 * s, ymax - 333 * s])

    def test_controls_change_tiles_fragment_and_command(self):
        self.page.load('#x=-0.75&y=0&z=1')
        self.page.set_field('iterations', 64)
        self.page.set_field('radius', 1000)
        self.page.choose('colormap', 'magma')
        self.page.choose('values', 'count')
        self.page.choose('map-kind', 'cycle')
        self.page.set_field('cycle-period', 8)
        self.page.settle()
        got = self.page.fragment()
        self.assertEqual([got[k] for k in ('iterations', 'radius', 'colormap', 'values', 'map')],
                         ['64', '1000', 'magma', 'count', 'cycle=8'])
        self.assertIn('--iterations 64 --colormap magma --values count --map cycle=8 '
                      '--radius 1000', self.page.command())
        sources = self.driver.execute_script(
            "return [...document.querySelectorAll('#map img.leaflet-tile')].map((t) => t.src)")
        self.assertTrue(all('?iterations=64&colormap=magma&values=count&map=cycle%3D8&radius=1000'
                            in src for src in sources), sources)
        self.assertFalse(self.driver.find_element('id', 'command-note').is_displayed())
        self.assertMatchesRender()

        # Values past the server's limits are refused by their fields, not sent.
        limit = self.driver.execute_script(
            "return Number(document.getElementById('iterations').max)")
        self.page.set_field('iterations', limit + 1)
        self.page.set_field('radius', 0)
        for name in ('iterations', 'radius'):
            self.assertFalse(self.driver.execute_script(
                f"return document.getElementById('{name}').validity.valid"), name)
        got = self.page.fragment()
        self.assertEqual((got['iterations'], got['radius']), ('64', '1000'))

        # A map, or classic values, that fractal --png may colour otherwise say so.
        note = self.driver.find_element('id', 'command-note')
        self.page.choose('map-kind', 'log')
        self.page.settle()
        self.assertIn('--map log', self.page.command())
        self.assertTrue(note.is_displayed())
        self.assertIn('fixed range', note.text)
        self.page.choose('map-kind', 'cycle')
        self.page.choose('values', 'classic')
        self.page.settle()
        self.assertIn('classic values', note.text)

        # A radius of 1 or less, fine for count values, is refused for
        # smooth ones: the server's default is asked for instead.
        self.page.set_field('radius', 0.5)
        self.page.settle()
        self.assertEqual(self.page.fragment()['radius'], '0.5')
        self.page.choose('values', 'smooth')
        self.page.settle()
        self.assertEqual(self.page.fragment()['radius'], '10')
        self.assertFalse(self.driver.execute_script(
            "return document.getElementById('radius').validity.valid"))

    def test_the_deepest_zoom_says_limit_of_double_precision(self):
        max_zoom = self.driver.execute_script(
            "return fetch('/api/limits').then((r) => r.json()).then((l) => l.max_zoom)")
        # A link past the limit shows the deepest zoom. At x = -2 the left
        # half of the map lies where pixels are no longer exact doubles: no
        # tile is asked for there (the server would refuse it, an error in
        # the console).
        self.page.load(f'#x=-2&y=0.25&z={max_zoom + 3}&iterations=400')
        self.assertEqual(self.page.fragment()['z'], str(max_zoom))
        notice = self.driver.find_element('id', 'notice')
        self.assertTrue(notice.is_displayed())
        self.assertIn('limit of double precision', notice.text)
        # The wheel does not go deeper.
        self.page.wheel(300, 200, -100)
        time.sleep(0.5)
        self.page.settle()
        self.assertEqual(self.page.fragment()['z'], str(max_zoom))
        # One level out, the notice goes.
        self.page.wheel(300, 200, 100)
        wait_for('the zoom out', lambda: self.page.fragment()['z'] == str(max_zoom - 1))
        self.assertFalse(notice.is_displayed())

    def test_copy_button_copies_the_command(self):
        self.page.load('#x=0&y=0&z=0')
        self.driver.execute_cdp_cmd('Browser.grantPermissions', {
            'origin': self.server.url.rstrip('/'),
            'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})
        self.driver.find_element('id', 'copy').click()
        wait_for('the copy', lambda: self.page.text('copy-state') == 'copied')
        copied = self.driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0](String(e)))")
        self.assertEqual(copied, self.page.command())


def screenshot(path):
    """The README's picture: the page over a view worth showing."""
    with tempfile.TemporaryDirectory() as scratch:
        server = Server(ARGS.serve, scratch)
        try:
            driver = start_browser(os.path.join(scratch, 'profile'), (1200, 660))
            try:
                page = Page(driver, server.url)
                page.load('#x=-0.7435&y=0.1314&z=12&iterations=1000&radius=1000'
                          '&colormap=magma&values=smooth&map=cycle=160')
                driver.save_screenshot(path)
            finally:
                driver.quit()
        finally:
            server.stop()


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--serve', required=True, help='the fractal-serve program')
    parser.add_argument('--fractal', required=True, help='the fractal program')
    parser.add_argument('--screenshot', help='only take the picture of the page, into this file')
    ARGS, rest = parser.parse_known_args()
    if MISSING:
        print(f'skipped: the browser tests need {", ".join(MISSING)}, not installed here')
        return 77
    # A SIGTERM (ctest's timeout) ends the run as Ctrl-C does, through every
    # finally, and then the browser and the server are stopped.
    def interrupt(*_):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupt)
    if ARGS.screenshot:
        screenshot(ARGS.screenshot)
        return 0
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    except KeyboardInterrupt:
        if getattr(ExplorerTest, 'server', None) is not None:
            ExplorerTest.close()
        return 1
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
