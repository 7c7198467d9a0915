#!/usr/bin/python3
"""Converts a Whisper model in Hugging Face's layout into whisper.cpp's ggml file.

Test and benchmark tooling, numpy only (no torch or transformers).

  hf_to_ggml.py MODEL_DIR OUT

MODEL_DIR holds model.safetensors, config.json, vocab.json and
added_tokens.json, as in the openai/whisper-* repositories. The tensors are
renamed as whisper.cpp's models/convert-h5-to-ggml.py renames them; the
output is whisper.cpp's ggml file (scripts/whisper_ggml.py).
"""
import json
import struct
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from whisper_ggml import token_bytes, write_model  # noqa: E402

SAFETENSORS_DTYPES = {"F32": "<f4", "F16": "<f2"}

# Hugging Face's module names -> whisper.cpp's, within a layer and outside one.
LAYER_PARTS = {
    "self_attn.q_proj": "attn.query", "self_attn.k_proj": "attn.key",
    "self_attn.v_proj": "attn.value", "self_attn.out_proj": "attn.out",
    "self_attn_layer_norm": "attn_ln",
    "encoder_attn.q_proj": "cross_attn.query", "encoder_attn.k_proj": "cross_attn.key",
    "encoder_attn.v_proj": "cross_attn.value", "encoder_attn.out_proj": "cross_attn.out",
    "encoder_attn_layer_norm": "cross_attn_ln",
    "fc1": "mlp.0", "fc2": "mlp.2", "final_layer_norm": "mlp_ln",
}
MODEL_PARTS = {
    "encoder.layer_norm.weight": "encoder.ln_post.weight",
    "encoder.layer_norm.bias": "encoder.ln_post.bias",
    "encoder.embed_positions.weight": "encoder.positional_embedding",
    "decoder.layer_norm.weight": "decoder.ln.weight",
    "decoder.layer_norm.bias": "decoder.ln.bias",
    "decoder.embed_positions.weight": "decoder.positional_embedding",
    "decoder.embed_tokens.weight": "decoder.token_embedding.weight",
}

# The order ct2_to_ggml.py writes, so that the same weights give the same file
# byte for byte (the loader finds tensors by name, in any order).
MODULE_ORDER = ["positional_embedding", "conv1", "conv2", "ln_post", "token_embedding", "ln",
                "mlp_ln", "mlp.0", "mlp.2", "attn_ln", "attn.query", "attn.key", "attn.value", "attn.out",
                "cross_attn_ln", "cross_attn.query", "cross_attn.key", "cross_attn.value", "cross_attn.out"]


def read_safetensors(path):
    """name -> array, mapped from the file: an 8-byte header length, a JSON
    header of dtype, shape and byte range per tensor, then the raw data."""
    data = np.memmap(path, dtype=np.uint8, mode="r")
    (length,) = struct.unpack("<Q", data[:8].tobytes())
    header = json.loads(data[8:8 + length].tobytes())
    header.pop("__metadata__", None)
    tensors = {}
    for name, entry in header.items():
        if entry["dtype"] not in SAFETENSORS_DTYPES:
            raise ValueError(f"{name}: unsupported data type {entry['dtype']}")
        begin, end = (8 + length + offset for offset in entry["data_offsets"])
        tensors[name] = data[begin:end].view(SAFETENSORS_DTYPES[entry["dtype"]]).reshape(entry["shape"])
    return tensors


def whisper_name(name):
    """whisper.cpp's name for a Hugging Face tensor, or None for the output
    projection (tied to the token embedding, which whisper.cpp reuses)."""
    name = name.removeprefix("model.")
    if name == "proj_out.weight":
        return None
    module, _, kind = name.rpartition(".")
    side, _, rest = module.partition(".")
    if rest.startswith("layers."):
        _, index, part = rest.split(".", 2)
        return f"{side}.blocks.{index}.{LAYER_PARTS[part]}.{kind}"
    return MODEL_PARTS.get(name, name)


def file_order(name):
    """encoder before decoder, a side's own tensors before its blocks, the
    blocks by number, then MODULE_ORDER, weight before bias."""
    side, _, rest = name.partition(".")
    block = -1
    if rest.startswith("blocks."):
        _, index, rest = rest.split(".", 2)
        block = int(index)
    module, _, kind = rest.rpartition(".") if rest.endswith((".weight", ".bias")) else (rest, "", "")
    return side != "encoder", block, MODULE_ORDER.index(module), kind == "bias"


def whisper_tensors(hf):
    renamed = {whisper_name(name): array for name, array in hf.items()}
    renamed.pop(None, None)
    tensors = {}
    for name in sorted(renamed, key=file_order):
        array = renamed[name]
        # whisper.cpp adds the convolutions' biases as one column per channel.
        tensors[name] = array.reshape(-1, 1) if name.endswith(("conv1.bias", "conv2.bias")) else array
    return tensors


def text_tokens(model_dir):
    """The ordinary tokens as bytes, by id, up to <|endoftext|>."""
    vocabulary = json.loads((model_dir / "vocab.json").read_text(encoding="utf-8"))
    added = model_dir / "added_tokens.json"
    if added.exists():
        vocabulary |= json.loads(added.read_text(encoding="utf-8"))
    by_id = sorted(vocabulary.items(), key=lambda entry: entry[1])
    if [token_id for _, token_id in by_id] != list(range(len(by_id))):
        raise ValueError("vocabulary ids are not 0..n-1")
    entries = [text for text, _ in by_id]
    return token_bytes(entries[:entries.index("<|endoftext|>")])


def hyper_parameters(config):
    return (config["vocab_size"], config["max_source_positions"], config["d_model"],
            config["encoder_attention_heads"], config["encoder_layers"], config["max_target_positions"],
            config["d_model"], config["decoder_attention_heads"], config["decoder_layers"],
            config["num_mel_bins"])


def convert(model_dir, out_path):
    model_dir = Path(model_dir)
    config = json.loads((model_dir / "config.json").read_text(encoding="utf-8"))
    hf = read_safetensors(model_dir / "model.safetensors")
    write_model(out_path, hyper_parameters(config), text_tokens(model_dir), whisper_tensors(hf))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: hf_to_ggml.py MODEL_DIR OUT")
    convert(sys.argv[1], sys.argv[2])
