#!/usr/bin/python3
"""Converts a Whisper model in CTranslate2's format into whisper.cpp's ggml file.

Test and benchmark tooling: the only real Whisper weights reachable here are
published in CTranslate2's format (model.bin, vocabulary.txt, float16).

  ct2_to_ggml.py MODEL_DIR OUT

MODEL_DIR holds model.bin and vocabulary.txt. The output has the layout of
whisper.cpp's own converters: magic, hyper-parameters, the 80-band mel filter
bank, the byte-level vocabulary up to <|endoftext|>, then every tensor under
the names whisper.cpp's loader looks up.
"""
import re
import struct
import sys
from pathlib import Path

import numpy as np

GGML_MAGIC = 0x67676D6C
SAMPLE_RATE = 16000
N_FFT = 400
N_MELS = 80
# CTranslate2's data types, as numbered in its model files.
CT2_DTYPES = {0: np.float32, 1: np.int8, 2: np.int16, 3: np.int32, 4: np.float16}
GGML_F32, GGML_F16 = 0, 1


class Reader:
    def __init__(self, data):
        self.data = memoryview(data)
        self.pos = 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values

    def string(self):
        (length,) = self.take("H")
        raw = bytes(self.data[self.pos:self.pos + length])
        self.pos += length
        return raw.rstrip(b"\0").decode()

    def array(self, dtype, shape, size):
        values = np.frombuffer(self.data[self.pos:self.pos + size], dtype=dtype).reshape(shape)
        self.pos += size
        return values


def read_ct2_model(path):
    """The named variables of a CTranslate2 model.bin (aliases resolved)."""
    reader = Reader(Path(path).read_bytes())
    (version,) = reader.take("I")
    if version < 5:
        raise ValueError(f"unsupported CTranslate2 model version {version}")
    spec = reader.string()
    if spec != "WhisperSpec":
        raise ValueError(f"not a Whisper model: {spec}")
    reader.take("I")  # revision
    (count,) = reader.take("I")
    variables = {}
    for _ in range(count):
        name = reader.string()
        (rank,) = reader.take("B")
        shape = reader.take("I" * rank)
        (dtype,) = reader.take("B")
        (size,) = reader.take("I")
        if dtype not in CT2_DTYPES:
            raise ValueError(f"{name}: unsupported data type {dtype}")
        variables[name] = reader.array(CT2_DTYPES[dtype], shape, size)
    (aliases,) = reader.take("I")
    for _ in range(aliases):
        alias, target = reader.string(), reader.string()
        variables[alias] = variables[target]
    return variables


def hz_to_slaney_mel(hz):
    hz = np.asanyarray(hz, dtype=np.float64)
    linear = hz / (200.0 / 3)
    log_part = 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(hz >= 1000.0, log_part, linear)


def slaney_mel_to_hz(mel):
    mel = np.asanyarray(mel, dtype=np.float64)
    linear = mel * (200.0 / 3)
    log_part = 1000.0 * np.exp((np.log(6.4) / 27.0) * (mel - 15.0))
    return np.where(mel >= 15.0, log_part, linear)


def mel_filters(n_mels=N_MELS, n_fft=N_FFT, sample_rate=SAMPLE_RATE):
    """Triangular filters on the Slaney mel scale with Slaney (area) norm:
    n_mels rows of n_fft // 2 + 1 FFT bins, as Whisper was trained with."""
    fft_freqs = np.linspace(0, sample_rate / 2, n_fft // 2 + 1)
    mel_points = np.linspace(hz_to_slaney_mel(0.0), hz_to_slaney_mel(sample_rate / 2), n_mels + 2)
    hz_points = slaney_mel_to_hz(mel_points)
    widths = np.diff(hz_points)
    ramps = hz_points[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, len(fft_freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / widths[i]
        upper = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (hz_points[2:n_mels + 2] - hz_points[:n_mels]))[:, None]
    return weights.astype(np.float32)


def byte_decoder():
    """GPT-2's byte-level alphabet: each vocabulary character stands for one byte."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    chars = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            chars.append(256 + extra)
            extra += 1
    return {chr(c): b for b, c in zip(printable, chars)}


def text_tokens(vocabulary_path):
    """The ordinary tokens as bytes: every entry before <|endoftext|>
    (whisper.cpp adds the special tokens itself)."""
    entries = Path(vocabulary_path).read_text(encoding="utf-8").split("\n")
    end = entries.index("<|endoftext|>")
    decoder = byte_decoder()
    return [bytes(decoder[c] for c in entry) for entry in entries[:end]]


def split_rows(array, parts):
    return np.split(array, parts, axis=0)


def attention(prefix, ct2, fused_rows):
    """whisper.cpp's query/key/value/out for one attention block. CTranslate2
    fuses the projections: self-attention's linear_0 holds query|key|value,
    cross-attention's linear_0 is the query and linear_1 holds key|value. The
    key projection has no bias in Whisper (CTranslate2 stores zeros)."""
    out = {}
    if fused_rows == 3:
        q, k, v = split_rows(ct2[f"{prefix}/linear_0/weight"], 3)
        qb, _, vb = split_rows(ct2[f"{prefix}/linear_0/bias"], 3)
        ow, ob = ct2[f"{prefix}/linear_1/weight"], ct2[f"{prefix}/linear_1/bias"]
    else:
        q, qb = ct2[f"{prefix}/linear_0/weight"], ct2[f"{prefix}/linear_0/bias"]
        k, v = split_rows(ct2[f"{prefix}/linear_1/weight"], 2)
        _, vb = split_rows(ct2[f"{prefix}/linear_1/bias"], 2)
        ow, ob = ct2[f"{prefix}/linear_2/weight"], ct2[f"{prefix}/linear_2/bias"]
    out.update({"query.weight": q, "query.bias": qb, "key.weight": k, "value.weight": v,
                "value.bias": vb, "out.weight": ow, "out.bias": ob})
    return out


def layer_norm(ct2, prefix):
    return {"weight": ct2[f"{prefix}/gamma"], "bias": ct2[f"{prefix}/beta"]}


def ffn(ct2, prefix):
    return {"mlp_ln." + k: v for k, v in layer_norm(ct2, f"{prefix}/layer_norm").items()} | {
        "mlp.0.weight": ct2[f"{prefix}/linear_0/weight"], "mlp.0.bias": ct2[f"{prefix}/linear_0/bias"],
        "mlp.2.weight": ct2[f"{prefix}/linear_1/weight"], "mlp.2.bias": ct2[f"{prefix}/linear_1/bias"]}


def count_layers(ct2, side):
    return len({name.split("/")[1] for name in ct2 if re.match(side + r"/layer_\d+/", name)})


def self_attention_block(ct2, src):
    """A layer's feed-forward and self-attention tensors: what encoder and decoder layers share."""
    parts = ffn(ct2, f"{src}/ffn")
    parts |= {"attn_ln." + k: v for k, v in layer_norm(ct2, f"{src}/self_attention/layer_norm").items()}
    parts |= {"attn." + k: v for k, v in attention(f"{src}/self_attention", ct2, 3).items()}
    return parts


def whisper_tensors(ct2):
    """(name, array) in whisper.cpp's naming, arrays in PyTorch's row-major shape."""
    tensors = {
        "encoder.positional_embedding": ct2["encoder/position_encodings/encodings"],
        "encoder.conv1.weight": ct2["encoder/conv1/weight"],
        "encoder.conv1.bias": ct2["encoder/conv1/bias"].reshape(-1, 1),
        "encoder.conv2.weight": ct2["encoder/conv2/weight"],
        "encoder.conv2.bias": ct2["encoder/conv2/bias"].reshape(-1, 1),
        "encoder.ln_post.weight": ct2["encoder/layer_norm/gamma"],
        "encoder.ln_post.bias": ct2["encoder/layer_norm/beta"],
    }
    for i in range(count_layers(ct2, "encoder")):
        parts = self_attention_block(ct2, f"encoder/layer_{i}")
        tensors |= {f"encoder.blocks.{i}.{k}": v for k, v in parts.items()}
    tensors |= {
        "decoder.positional_embedding": ct2["decoder/position_encodings/encodings"],
        "decoder.token_embedding.weight": ct2["decoder/embeddings/weight"],
        "decoder.ln.weight": ct2["decoder/layer_norm/gamma"],
        "decoder.ln.bias": ct2["decoder/layer_norm/beta"],
    }
    for i in range(count_layers(ct2, "decoder")):
        src = f"decoder/layer_{i}"
        parts = self_attention_block(ct2, src)
        parts |= {"cross_attn_ln." + k: v for k, v in layer_norm(ct2, f"{src}/attention/layer_norm").items()}
        parts |= {"cross_attn." + k: v for k, v in attention(f"{src}/attention", ct2, 2).items()}
        tensors |= {f"decoder.blocks.{i}.{k}": v for k, v in parts.items()}
    return tensors


def ggml_type(name, array):
    # whisper.cpp keeps vectors, convolution biases and positional embeddings in float32.
    if array.ndim < 2 or name.endswith("conv1.bias") or name.endswith("conv2.bias") or \
            name.endswith("positional_embedding"):
        return GGML_F32
    return GGML_F16


def scalar(ct2, name):
    return int(np.asarray(ct2[name]).reshape(-1)[0])


def hyper_parameters(ct2):
    enc_pos, dec_pos = ct2["encoder/position_encodings/encodings"], ct2["decoder/position_encodings/encodings"]
    n_vocab = ct2["decoder/embeddings/weight"].shape[0]
    n_mels = ct2["encoder/conv1/weight"].shape[1]
    return (n_vocab, enc_pos.shape[0], enc_pos.shape[1], scalar(ct2, "encoder/num_heads"),
            count_layers(ct2, "encoder"), dec_pos.shape[0], dec_pos.shape[1], scalar(ct2, "decoder/num_heads"),
            count_layers(ct2, "decoder"), n_mels, 1)


def convert(model_dir, out_path):
    model_dir = Path(model_dir)
    ct2 = read_ct2_model(model_dir / "model.bin")
    tokens = text_tokens(model_dir / "vocabulary.txt")
    params = hyper_parameters(ct2)
    filters = mel_filters(n_mels=params[9])
    with open(out_path, "wb") as out:
        out.write(struct.pack("<I11i", GGML_MAGIC, *params))
        out.write(struct.pack("<2i", *filters.shape))
        out.write(filters.astype("<f4").tobytes())
        out.write(struct.pack("<i", len(tokens)))
        for token in tokens:
            out.write(struct.pack("<I", len(token)) + token)
        for name, array in whisper_tensors(ct2).items():
            ttype = ggml_type(name, array)
            data = np.ascontiguousarray(array, dtype="<f4" if ttype == GGML_F32 else "<f2")
            encoded = name.encode()
            out.write(struct.pack(f"<3i{data.ndim}i", data.ndim, len(encoded), ttype, *reversed(data.shape)))
            out.write(encoded)
            out.write(data.tobytes())


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: ct2_to_ggml.py MODEL_DIR OUT")
    convert(sys.argv[1], sys.argv[2])
