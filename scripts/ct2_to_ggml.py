#!/usr/bin/python3
"""Converts a Whisper model in CTranslate2's format into whisper.cpp's ggml file.

Test and benchmark tooling, for where Hugging Face cannot be reached: PyPI
packages publish Whisper's weights in CTranslate2's format (model.bin,
vocabulary.txt, float16).

  ct2_to_ggml.py MODEL_DIR OUT

MODEL_DIR holds model.bin and vocabulary.txt. The output is whisper.cpp's ggml
file (scripts/whisper_ggml.py).
"""
import re
import struct
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from whisper_ggml import token_bytes, write_model  # noqa: E402

# CTranslate2's data types, as numbered in its model files.
CT2_DTYPES = {0: np.float32, 1: np.int8, 2: np.int16, 3: np.int32, 4: np.float16}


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


def text_tokens(vocabulary_path):
    """The ordinary tokens as bytes: every entry before <|endoftext|>."""
    entries = Path(vocabulary_path).read_text(encoding="utf-8").split("\n")
    return token_bytes(entries[:entries.index("<|endoftext|>")])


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


def scalar(ct2, name):
    return int(np.asarray(ct2[name]).reshape(-1)[0])


def hyper_parameters(ct2):
    enc_pos, dec_pos = ct2["encoder/position_encodings/encodings"], ct2["decoder/position_encodings/encodings"]
    n_vocab = ct2["decoder/embeddings/weight"].shape[0]
    n_mels = ct2["encoder/conv1/weight"].shape[1]
    return (n_vocab, enc_pos.shape[0], enc_pos.shape[1], scalar(ct2, "encoder/num_heads"),
            count_layers(ct2, "encoder"), dec_pos.shape[0], dec_pos.shape[1], scalar(ct2, "decoder/num_heads"),
            count_layers(ct2, "decoder"), n_mels)


def convert(model_dir, out_path):
    model_dir = Path(model_dir)
    ct2 = read_ct2_model(model_dir / "model.bin")
    write_model(out_path, hyper_parameters(ct2), text_tokens(model_dir / "vocabulary.txt"), whisper_tensors(ct2))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: ct2_to_ggml.py MODEL_DIR OUT")
    convert(sys.argv[1], sys.argv[2])
