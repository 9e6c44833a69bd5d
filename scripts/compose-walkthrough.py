#!/usr/bin/env python3
"""Writes assets/scripts/walkthrough.input.json from the levels' own scripts.

Each level script is written for a run that starts in its scene (the scene loads in frame 1).
The walkthrough plays them one after another in one run: this tool plays the walkthrough so
far, reads from the trace the frame in which the next scene loaded, and appends the next script
with its steps moved by that many frames (so every step lands in the same frame of its scene as
in the script's own run). Snapshot labels get the script's name in front. Run it after changing
a level script or scene:

    python3 scripts/compose-walkthrough.py build/release/apps/tolgame/tolgame
"""
import json, math, os, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPTS = os.path.join(ROOT, 'assets', 'scripts')
DT = 1.0 / 60.0
# (script, scene it is written for): the whole game from scene 0 to the junction and back to
# scene 0, with the checkpoint once let go (failed) and replayed; then key 5 of the cursor helper
# to the building site, which leads back to scene 0 again. A name in INLINE stands for the steps
# given there.
SEGMENTS = [('precinct', 0), ('roadworks', 1), ('checkpoint-let-go', 2), ('checkpoint-punish', 2),
            ('junction-win', 3), ('inline:key-5', 0), ('building-site-win', 4)]
INLINE = {'inline:key-5': [{'at': 0.5, 'key': 'Alpha5'}]}
# Seconds of scene 0 played after the junction sends the game back to it, then quit.
TAIL = 1.0


def frame_of(at):
    """The frame in which a step at `at` is due in a run that starts at frame 1 (time = frame * DT)."""
    return max(1, math.ceil(at / DT - 1e-6))


def shifted(steps, name, offset_frames):
    out = []
    for step in steps:
        # The level scripts' last snapshot shows the scene after theirs; here the next segment does.
        if step.get('quit') or step.get('snapshot') == 'next-scene':
            continue
        step = dict(step)
        step['at'] = round((frame_of(step['at']) + offset_frames - 0.5) * DT, 6)
        if 'snapshot' in step:
            step['snapshot'] = f'{name}/{step["snapshot"]}'
        out.append(step)
    return out


def scene_frames(tolgame, steps, seconds):
    with tempfile.TemporaryDirectory() as data:
        script = os.path.join(data, 'walkthrough.input.json')
        with open(script, 'w') as f:
            json.dump({'steps': steps}, f)
        trace = subprocess.run([tolgame, '--headless', '--scenes', os.path.join(ROOT, 'assets/scenes/scene_list.json'),
                                '--input', script, '--data-dir', data, '--seed', '1', '--seconds', str(seconds),
                                '--trace', '-'], check=True, capture_output=True, text=True).stdout
    return [(line['frame'], line['number']) for line in map(json.loads, trace.splitlines()) if line['type'] == 'scene']


def main():
    tolgame = sys.argv[1]
    steps = []
    loads_seen = 0
    for name, scene in SEGMENTS:
        if name in INLINE:
            own = INLINE[name]
        else:
            with open(os.path.join(SCRIPTS, name + '.input.json')) as f:
                own = json.load(f)['steps']
        loads = scene_frames(tolgame, steps, (steps[-1]['at'] if steps else 0) + 30) if steps else [(1, 0)]
        frame, number = loads[loads_seen]
        if number != scene:
            sys.exit(f'{name}: expected scene {scene} to load next, got scene {number}')
        steps += shifted(own, name.removeprefix('inline:'), frame - 1)
        loads_seen += 1
    loads = scene_frames(tolgame, steps, steps[-1]['at'] + 30)
    frame, number = loads[loads_seen]
    steps.append({'at': round((frame + 0.5) * DT, 6), 'snapshot': 'back-in-scene-0'})
    steps.append({'at': round((frame + TAIL / DT) * DT, 6), 'quit': True})
    with open(os.path.join(SCRIPTS, 'walkthrough.input.json'), 'w') as f:
        f.write('{"steps": [\n' + ',\n'.join('  ' + json.dumps(s) for s in steps) + '\n]}\n')
    print(f'{len(steps)} steps; scene loads at frames {[l[0] for l in loads]}')


if __name__ == '__main__':
    main()
