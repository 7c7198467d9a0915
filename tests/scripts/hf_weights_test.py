#!/usr/bin/python3
"""How the test weights come from Hugging Face: scripts/hf_to_ggml.py turns a
Whisper model in Hugging Face's layout into the ggml file whisper.cpp loads,
and scripts/real_model.py downloads one at a pinned commit and refuses files
that do not match their published hashes.

    hf_weights_test.py SOURCE_DIR

The model is a small one of the test's own (one layer a side, four
channels); the repository is served from a local folder over HTTP.
"""

import contextlib
import functools
import hashlib
import http.server
import io
import json
import os
import shutil
import struct
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import numpy as np

SOURCE = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
sys.dont_write_bytecode = True
sys.path[:0] = [str(SOURCE / "scripts"), str(SOURCE / "tests/speech")]
import hf_to_ggml  # noqa: E402
import real_model  # noqa: E402
import write_test_model  # noqa: E402

STATE, MELS = 4, 2
# Byte-level entries: "Ġ" stands for a space, "Ã©" for the two bytes of "é".
VOCAB = {"!": 0, "Ġhi": 1, "Ã©": 2, "<|endoftext|>": 3}
ADDED = {"<|startoftranscript|>": 4}
CONFIG = {"vocab_size": 5, "max_source_positions": write_test_model.N_AUDIO_CTX, "d_model": STATE,
          "encoder_attention_heads": 2, "encoder_layers": 1, "max_target_positions": write_test_model.N_TEXT_CTX,
          "decoder_attention_heads": 2, "decoder_layers": 1, "num_mel_bins": MELS}


def hf_shapes():
    """Every tensor of a one-layer Whisper in Hugging Face's naming and shape."""
    shapes = {"model.encoder.conv1.weight": (STATE, MELS, 3), "model.encoder.conv1.bias": (STATE,),
              "model.encoder.conv2.weight": (STATE, STATE, 3), "model.encoder.conv2.bias": (STATE,),
              "model.encoder.embed_positions.weight": (write_test_model.N_AUDIO_CTX, STATE),
              "model.decoder.embed_positions.weight": (write_test_model.N_TEXT_CTX, STATE),
              "model.decoder.embed_tokens.weight": (CONFIG["vocab_size"], STATE),
              "proj_out.weight": (CONFIG["vocab_size"], STATE)}
    for side in ("encoder", "decoder"):
        shapes |= {f"model.{side}.layer_norm.{kind}": (STATE,) for kind in ("weight", "bias")}
        layer = f"model.{side}.layers.0"
        for attention in ["self_attn"] + (["encoder_attn"] if side == "decoder" else []):
            shapes[f"{layer}.{attention}_layer_norm.weight"] = shapes[f"{layer}.{attention}_layer_norm.bias"] = (STATE,)
            for projection in ("q_proj", "k_proj", "v_proj", "out_proj"):
                shapes[f"{layer}.{attention}.{projection}.weight"] = (STATE, STATE)
                if projection != "k_proj":  # Whisper's key projection has no bias
                    shapes[f"{layer}.{attention}.{projection}.bias"] = (STATE,)
        shapes |= {f"{layer}.final_layer_norm.weight": (STATE,), f"{layer}.final_layer_norm.bias": (STATE,),
                   f"{layer}.fc1.weight": (4 * STATE, STATE), f"{layer}.fc1.bias": (4 * STATE,),
                   f"{layer}.fc2.weight": (STATE, 4 * STATE), f"{layer}.fc2.bias": (STATE,)}
    return shapes


def hf_weights():
    """Distinct values per tensor, so that a tensor under the wrong name shows;
    the token embedding in float16, as some repositories store weights."""
    rng = np.random.default_rng(7)
    weights = {name: rng.uniform(-1, 1, shape).astype(np.float32) for name, shape in hf_shapes().items()}
    weights["model.decoder.embed_tokens.weight"] = weights["model.decoder.embed_tokens.weight"].astype(np.float16)
    return weights


def write_safetensors(path, tensors):
    header, offset, blobs = {"__metadata__": {"format": "pt"}}, 0, []
    for name, array in tensors.items():
        blob = np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<")).tobytes()
        header[name] = {"dtype": {np.float32: "F32", np.float16: "F16"}[array.dtype.type],
                        "shape": list(array.shape), "data_offsets": [offset, offset + len(blob)]}
        offset += len(blob)
        blobs.append(blob)
    encoded = json.dumps(header).encode()
    path.write_bytes(struct.pack("<Q", len(encoded)) + encoded + b"".join(blobs))


def write_hf_model(folder, weights):
    folder.mkdir(parents=True, exist_ok=True)
    write_safetensors(folder / "model.safetensors", weights)
    for name, content in {"config.json": CONFIG, "vocab.json": VOCAB, "added_tokens.json": ADDED}.items():
        (folder / name).write_text(json.dumps(content, ensure_ascii=False), encoding="utf-8")


def read_ggml(path):
    """(hyper-parameters, mel filter shape, tokens, {name: (type, ne, values)})."""
    data = memoryview(Path(path).read_bytes())
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize("<" + fmt)
        return values

    params = take("I11i")
    filters = take("2i")
    pos += filters[0] * filters[1] * 4
    tokens = []
    for _ in range(take("i")[0]):
        (length,) = take("I")
        tokens.append(bytes(data[pos:pos + length]))
        pos += length
    tensors = {}
    while pos < len(data):
        rank, name_length, ttype = take("3i")
        ne = take(f"{rank}i")
        name = bytes(data[pos:pos + name_length]).decode()
        pos += name_length
        dtype = "<f4" if ttype == write_test_model.F32 else "<f2"
        count = int(np.prod(ne))
        tensors[name] = (ttype, ne, np.frombuffer(data, dtype, count, pos).reshape(tuple(reversed(ne))))
        pos += count * np.dtype(dtype).itemsize
    return params, filters, tokens, tensors


class Conversion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.weights = hf_weights()
        write_hf_model(Path(cls.work.name) / "hf", cls.weights)
        hf_to_ggml.convert(Path(cls.work.name) / "hf", Path(cls.work.name) / "ggml.bin")
        cls.params, cls.filters, cls.tokens, cls.tensors = read_ggml(Path(cls.work.name) / "ggml.bin")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_the_file_holds_every_tensor_the_loader_reads_with_its_type_and_shape(self):
        # write_test_model.py's list is the one whisper.cpp loads in the speech tests.
        expected = {name: (ttype, ne) for name, ttype, ne in write_test_model.tensors(
            STATE, 1, STATE, 1, MELS, CONFIG["vocab_size"])}
        self.assertEqual({name: tensor[:2] for name, tensor in self.tensors.items()}, expected)

    def test_each_weight_lands_under_whisper_cpps_name(self):
        cases = [  # Hugging Face's name, whisper.cpp's
            ("model.encoder.embed_positions.weight", "encoder.positional_embedding"),
            ("model.encoder.conv1.bias", "encoder.conv1.bias"),
            ("model.encoder.layer_norm.weight", "encoder.ln_post.weight"),
            ("model.encoder.layers.0.self_attn.k_proj.weight", "encoder.blocks.0.attn.key.weight"),
            ("model.encoder.layers.0.fc2.bias", "encoder.blocks.0.mlp.2.bias"),
            ("model.decoder.embed_tokens.weight", "decoder.token_embedding.weight"),
            ("model.decoder.layer_norm.bias", "decoder.ln.bias"),
            ("model.decoder.layers.0.self_attn_layer_norm.weight", "decoder.blocks.0.attn_ln.weight"),
            ("model.decoder.layers.0.encoder_attn.k_proj.weight", "decoder.blocks.0.cross_attn.key.weight"),
            ("model.decoder.layers.0.encoder_attn.q_proj.bias", "decoder.blocks.0.cross_attn.query.bias"),
            ("model.decoder.layers.0.encoder_attn_layer_norm.bias", "decoder.blocks.0.cross_attn_ln.bias"),
            ("model.decoder.layers.0.final_layer_norm.weight", "decoder.blocks.0.mlp_ln.weight"),
            ("model.decoder.layers.0.fc1.weight", "decoder.blocks.0.mlp.0.weight"),
        ]
        for hf_name, ggml_name in cases:
            with self.subTest(hf_name):
                source = self.weights[hf_name]
                written = self.tensors[ggml_name][2]
                # Matrices are stored in float16, vectors in float32.
                expected = source.astype(np.float16 if written.dtype == np.float16 else np.float32)
                np.testing.assert_array_equal(written.reshape(source.shape), expected)

    def test_the_header_and_vocabulary_are_the_models(self):
        self.assertEqual(self.params, (0x67676D6C, 5, 1500, STATE, 2, 1, 448, STATE, 2, 1, MELS, 1))
        self.assertEqual(self.filters, (MELS, 201))
        # The ordinary tokens as bytes; whisper.cpp adds <|endoftext|> and the rest itself.
        self.assertEqual(self.tokens, [b"!", b" hi", "é".encode()])


def git_blob_sha1(content):
    return hashlib.sha1(b"blob %d\0" % len(content) + content).hexdigest()


class Download(unittest.TestCase):
    """real_model.py against a repository served here, pinned like the real ones."""

    COMMIT = "0123456789abcdef0123456789abcdef01234567"

    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)
        model = self.work / "served" / "openai/whisper-test/resolve" / self.COMMIT
        write_hf_model(model, hf_weights())
        # As the repositories list them: SHA-256 for the weights (in LFS), git's blob SHA-1 for the rest.
        self.pins = {name: hashlib.sha256((model / name).read_bytes()).hexdigest() if name.endswith(".safetensors")
                     else git_blob_sha1((model / name).read_bytes())
                     for name in ("model.safetensors", "config.json", "vocab.json", "added_tokens.json")}
        self.served = model
        handler = functools.partial(QuietHandler, directory=str(self.work / "served"))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        real_model.HF_MODELS["test"] = ("openai/whisper-test", self.COMMIT, self.pins)
        self.addCleanup(real_model.HF_MODELS.pop, "test")
        os.environ["HF_ENDPOINT"] = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.addCleanup(os.environ.pop, "HF_ENDPOINT")

    def fetch(self):
        """(exit status, standard error, the cached file or None)."""
        out = self.work / "ggml-test.bin"
        stderr = io.StringIO()
        status = 0
        with contextlib.redirect_stderr(stderr):
            try:
                real_model.fetch_and_convert("test", out)
            except SystemExit as exit_:
                status = exit_.code
        return status, stderr.getvalue(), out if out.exists() else None

    def test_pinned_files_are_converted_and_altered_or_missing_ones_are_not(self):
        cases = [  # what the server does to a file, exit status, what standard error names
            ("nothing", 0, ""),
            ("alters vocab.json", real_model.FAULTY, "openai/whisper-test/vocab.json at " + self.COMMIT),
            ("alters model.safetensors", real_model.FAULTY, "does not match its published hash"),
            ("lacks config.json", real_model.UNREACHABLE, "HTTP Error 404"),
        ]
        pristine = {name: (self.served / name).read_bytes() for name in self.pins}
        for change, status, message in cases:
            with self.subTest(change):
                for name, content in pristine.items():
                    (self.served / name).write_bytes(content)
                verb, _, file = change.partition(" ")
                if verb == "alters":
                    (self.served / file).write_bytes(pristine[file][:-1] + b" ")
                elif verb == "lacks":
                    (self.served / file).unlink()
                got_status, stderr, cached = self.fetch()
                self.assertEqual(got_status, status, stderr)
                self.assertIn(message, stderr)
                self.assertEqual(len(stderr.splitlines()), 0 if status == 0 else 1, stderr)
                if status == 0:
                    hf_to_ggml.convert(self.served, self.work / "direct.bin")
                    self.assertEqual(cached.read_bytes(), (self.work / "direct.bin").read_bytes())
                    cached.unlink()
                else:
                    self.assertIsNone(cached, "nothing is cached from a failed download")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
